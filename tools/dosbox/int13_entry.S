# DISKETTE.COM's INT 13h entry. It leaves the caller's stack at once, so the
# caller's stack holds only the interrupt's three words (flags, CS, IP) while
# the service works: its own use is on a stack of its own. There it saves
# the caller's 32-bit registers, hands serveDisketteCall the registers as a
# Registers structure, and then either returns to the caller with the AX the
# service chose (the carry flag already set or cleared in the caller's
# frame), or goes on to the previous handler with every register as it came.
#
# A call that arrives while the service is at work (DOS calling the BIOS
# from inside a DOS call the service made) goes straight to the previous
# handler.

    .code16
    .section .text.int13_entry, "ax", @progbits
    .globl int13Entry
    .type int13Entry, @function
int13Entry:
    cmpb $0, %cs:serviceBusy
    jne .Lpass
    movb $1, %cs:serviceBusy
    movl %esp, %cs:callerStack
    movw %ss, %cs:callerStack+4
    movw %ax, %cs:scratchAx
    movw %cs, %ax
    movw %ax, %ss
    movl $serviceStackTop, %esp
    movw %cs:scratchAx, %ax

    pushal                      # the caller's registers, kept whole
    pushfw                      # the Registers structure: flags,
    pushw %ds                   # DS, ES,
    pushw %es
    pushaw                      # and DI SI BP SP BX DX CX AX
    movw %cs, %ax
    movw %ax, %ds
    movw %ax, %es
    cld
    movzwl %sp, %eax            # Registers*
    movzwl %cs:callerStack+4, %edx
    movzwl %cs:callerStack, %ecx
    calll serveDisketteCall
    movb %al, %cs:serviceAnswered
    addw $22, %sp
    popal
    lssl %cs:callerStack, %esp
    cmpb $0, %cs:serviceAnswered
    je .Lchain
    movw %cs:serviceResultAx, %ax
    movb $0, %cs:serviceBusy
    iretw
.Lchain:
    movb $0, %cs:serviceBusy
.Lpass:
    ljmpw *%cs:previousInt13
    .size int13Entry, . - int13Entry

    .section .data.int13_entry, "aw", @progbits
    .globl serviceSignature, previousInt13, serviceResultAx
# Found by DISKETTE /U at the same offset in the resident copy.
serviceSignature:
    .ascii "KSCONV DISKETTE SERVICE"
    .byte 0
    .p2align 2
previousInt13:
    .word 0, 0
serviceResultAx:
    .word 0
callerStack:
    .long 0
    .word 0
scratchAx:
    .word 0
serviceBusy:
    .byte 0
serviceAnswered:
    .byte 0

    .section .bss.int13_stack, "aw", @nobits
    .p2align 2
    .space 1024
serviceStackTop:
