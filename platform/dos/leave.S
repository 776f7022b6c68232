# The way out, and the program segment prefix it returns through. INT 20h
# at offset 0 of the PSP ends the program; a far jump there sets CS to the
# PSP's segment as INT 20h requires.
#
# Built with KSCONV_MEASURE_STACK, it first stores the deepest stack use of
# the run, in bytes, in the BIOS's inter-application area at 0040:00F0: the
# lowest word below the stack top that no longer holds the pattern crt0.S
# painted.

    .code16
#ifdef KSCONV_MEASURE_STACK
    .set STACK_PAINT, 0x5AA5
#endif

    .section .text.leave, "ax", @progbits
# [[noreturn]] void leaveProgram()
    .globl leaveProgram
    .type leaveProgram, @function
leaveProgram:
#ifdef KSCONV_MEASURE_STACK
    movw $_end, %di
    movw $STACK_PAINT, %ax
    movw $_stack_top, %cx
    subw %di, %cx
    shrw $1, %cx
    cld
    repe scasw
    movw $_stack_top + 2, %ax
    subw %di, %ax
    movw $0x40, %dx
    movw %dx, %es
    movw %ax, %es:0xF0
#endif
    pushw programSegmentPrefix
    pushw $0
    lretw
    .size leaveProgram, . - leaveProgram

    .section .data.program_segment, "aw", @progbits
    .globl programSegmentPrefix
    .type programSegmentPrefix, @object
programSegmentPrefix:
    .word 0
    .size programSegmentPrefix, 2
