# The library routines the compiler may call on its own. The program is one
# segment, so ES = DS and 16-bit offsets reach everything.
# Arguments in registers: AX, DX, CX in that order.

    .code16
    .section .text.runtime, "ax", @progbits

# void* memcpy(void* to, const void* from, size_t count)
    .globl memcpy
    .type memcpy, @function
memcpy:
    pushl %esi
    pushl %edi
    movl %eax, %edi
    movl %edx, %esi
    cld
    rep movsb
    popl %edi
    popl %esi
    retl
    .size memcpy, . - memcpy

# void* memset(void* to, int value, size_t count)
    .globl memset
    .type memset, @function
memset:
    pushl %edi
    pushl %eax
    movl %eax, %edi
    movb %dl, %al
    cld
    rep stosb
    popl %eax
    popl %edi
    retl
    .size memset, . - memset

# Called only if a pure virtual function were ever called: end the program.
    .globl __cxa_pure_virtual
    .type __cxa_pure_virtual, @function
__cxa_pure_virtual:
    jmp leaveProgram
    .size __cxa_pure_virtual, . - __cxa_pure_virtual
