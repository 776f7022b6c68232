# Far-memory helpers: the only code that points ES anywhere but the
# program's own segment. Each restores ES before returning.
# Arguments in registers: AX, DX, CX in that order.

    .code16
    .section .text.far_memory, "ax", @progbits

# void copyToSegment(uint16_t segment, const void* from, uint16_t count)
    .globl copyToSegment
    .type copyToSegment, @function
copyToSegment:
    pushw %es
    pushl %esi
    pushl %edi
    movw %ax, %es
    xorw %di, %di
    movw %dx, %si
    cld
    rep movsb
    popl %edi
    popl %esi
    popw %es
    retl
    .size copyToSegment, . - copyToSegment

# void clearSegment(uint16_t segment, uint16_t count)
    .globl clearSegment
    .type clearSegment, @function
clearSegment:
    pushw %es
    pushl %edi
    movw %ax, %es
    xorw %di, %di
    movw %dx, %cx
    xorb %al, %al
    cld
    rep stosb
    popl %edi
    popw %es
    retl
    .size clearSegment, . - clearSegment

# uint16_t readFarWord(uint16_t segment, uint16_t offset)
    .globl readFarWord
    .type readFarWord, @function
readFarWord:
    pushw %es
    movw %ax, %es
    movzwl %dx, %edx
    movzwl %es:(%edx), %eax
    popw %es
    retl
    .size readFarWord, . - readFarWord

# void writeFarWord(uint16_t segment, uint16_t offset, uint16_t value)
    .globl writeFarWord
    .type writeFarWord, @function
writeFarWord:
    pushw %es
    movw %ax, %es
    movzwl %dx, %edx
    movw %cx, %es:(%edx)
    popw %es
    retl
    .size writeFarWord, . - writeFarWord
