# Start-up. DOS enters a .COM program at PSP:0100h with
# CS = DS = ES = SS = the segment of the program segment prefix; the whole
# program (PSP, code, data, BSS, stack) lives in that one 64 KiB segment.
#
# Before anything touches memory past the loaded image, the memory check
# runs on the stack DOS set up; only when DOS gave the program its segment
# and the staging area above it does the program take its own stack and
# zero its BSS.
#
# Built with KSCONV_MEASURE_STACK, start-up fills the free stack with a
# pattern for leave.S to measure.

    .code16
#ifdef KSCONV_MEASURE_STACK
    .set STACK_PAINT, 0x5AA5
#endif

    .section .text.start, "ax", @progbits
    .globl _start
    .type _start, @function
_start:
    cld
    movw %cs, programSegmentPrefix      # kept for the way out (leave.S)
    movzwl %sp, %esp
    calll memoryIsEnough
    testb %al, %al
    jz .Lshort

    movl $_stack_top, %esp
    movw $__bss_start, %di
    movw $_end, %cx
    subw %di, %cx
    xorb %al, %al
    rep stosb

#ifdef KSCONV_MEASURE_STACK
    movw $_end, %di
    movw %sp, %cx
    subw %di, %cx
    shrw $1, %cx
    movw $STACK_PAINT, %ax
    rep stosw
#endif

    calll dosMain

.Lshort:
    calll reportShortMemory
    .size _start, . - _start
