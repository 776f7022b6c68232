# Byte moves between DISKETTE.COM's own data and far memory, with the
# offsets wrapping inside the segment as the hardware's do.
# Arguments in registers: AX, DX, CX, then the stack.

    .code16
    .section .text.far_bytes, "ax", @progbits

# void copyFromFar(void* to, uint16_t segment, uint16_t offset, uint16_t count)
# (count on the stack)
    .globl copyFromFar
    .type copyFromFar, @function
copyFromFar:
    pushw %ds
    pushl %esi
    pushl %edi
    movw %ax, %di
    movw %dx, %ds
    movw %cx, %si
    movw %ss:14(%esp), %cx      # above DS, ESI, EDI and the return address
    cld
    rep movsb
    popl %edi
    popl %esi
    popw %ds
    retl
    .size copyFromFar, . - copyFromFar

# void zeroFar(uint16_t segment, uint16_t offset, uint16_t count)
    .globl zeroFar
    .type zeroFar, @function
zeroFar:
    pushw %es
    pushl %edi
    movw %ax, %es
    movw %dx, %di
    xorb %al, %al
    cld
    rep stosb
    popl %edi
    popw %es
    retl
    .size zeroFar, . - zeroFar
