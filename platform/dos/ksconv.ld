/* A .COM program: one 64 KiB segment from the PSP up. The image starts at
   offset 100h; the BSS follows it and the stack sits at the segment's top. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
    . = 0x100;
    .text : {
        KEEP(*(.text.start))
        *(.text .text.*)
    }
    .rodata : {
        *(.rodata .rodata.*)
        *(.data.rel.ro .data.rel.ro.*)
        __constructors_start = .;
        KEEP(*(.init_array .init_array.* .ctors .ctors.*))
        __constructors_end = .;
    }
    .data : {
        *(.data .data.*)
    }
    _image_end = .;
    .bss (NOLOAD) : ALIGN(2) {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(2);
    }
    _end = .;
    _stack_top = 0xFFF0;

    /DISCARD/ : {
        *(.comment)
        *(.note .note.*)
        *(.eh_frame .eh_frame_hdr)
    }
}

ASSERT(__constructors_end == __constructors_start, "nothing runs static constructors: none may be needed")
ASSERT(_image_end - 0x100 <= 0x2000, "the program image is over 8 KiB")
ASSERT(_end + 0x400 <= _stack_top, "the program leaves less than 1 KiB of stack")
