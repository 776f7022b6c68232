# Start-up of the small programs beside KSCONV.COM (DISKETTE.COM and the
# test helpers KEYS.COM and SAVESCR.COM): the PSP kept, a stack at the top of
# the segment, the BSS zeroed, then helperMain; its return ends the program.

    .code16
    .section .text.start, "ax", @progbits
    .globl _start
    .type _start, @function
_start:
    cld
    movw %cs, programSegmentPrefix
    movl $_stack_top, %esp
    movw $__bss_start, %di
    movw $_end, %cx
    subw %di, %cx
    xorb %al, %al
    rep stosb
    calll helperMain
    jmp leaveProgram
    .size _start, . - _start

# The command tail DOS leaves in the PSP: a length byte, the text, then CR.
    .globl commandTail
    .set commandTail, 0x80
