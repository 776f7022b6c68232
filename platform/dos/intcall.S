# The one routine every interrupt goes through: loads the registers from a
# structure, enters the handler the vector table names exactly as INT does
# (flags, then a far call, with interrupts off), and stores the registers it
# hands back. Nothing but the output structure changes for the caller.
#
# void intcall(uint8_t number, const Registers* in, Registers* out)
# Arguments in registers: AL = number, DX = in, CX = out.
# The program is one segment, so SS = DS = ES = CS on entry and on return.

    .code16
    .section .text.intcall, "ax", @progbits
    .globl intcall
    .type intcall, @function
intcall:
    pushl %ebp                  # the registers the compiler expects kept
    pushl %edi
    pushl %esi
    pushl %ebx
    pushw %ds
    pushw %es
    pushw %cx                   # out

    # The handler's far address, from the vector table at 0000:number*4.
    movzbw %al, %bx
    shlw $2, %bx
    xorw %ax, %ax
    movw %ax, %es
    pushl %es:(%bx)

    # The input structure onto the stack, then into the registers.
    pushw %ss
    popw %es
    subw $22, %sp
    movw %sp, %di
    movw %dx, %si
    movw $11, %cx
    cld
    rep movsw
    popaw
    popw %es
    popw %ds
    popfw

    pushfw
    cli
    lcallw *2(%esp)             # the handler's IRET pops the flags pushed above
    cld                         # the compiled code counts on it; some handlers return it set

    # Store what it returned through BP, which addresses the stack segment:
    # the program's own segment, whatever DS and ES now hold.
    pushfw
    pushw %bp
    movw %sp, %bp
    movw 8(%bp), %bp            # out (above the flags, BP and handler address)
    movw %di, 0(%bp)
    movw %si, 2(%bp)
    popw 4(%bp)                 # BP
    movw %bx, 8(%bp)
    movw %dx, 10(%bp)
    movw %cx, 12(%bp)
    movw %ax, 14(%bp)
    movw %es, 16(%bp)
    movw %ds, 18(%bp)
    popw 20(%bp)                # flags

    addw $6, %sp                # handler address, out
    popw %es
    popw %ds
    popl %ebx
    popl %esi
    popl %edi
    popl %ebp
    retl
    .size intcall, . - intcall
