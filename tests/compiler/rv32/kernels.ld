/* RV32IM kernels as one flat image at the interpreter's image address: a table of
   entry addresses first, then code and data, everything with file contents. */
ENTRY(kernel_entries)
SECTIONS {
  . = 0x100000;
  .image : {
    KEEP(*(.entries))
    *(.text*)
    *(.rodata*) *(.srodata*)
    *(.data*) *(.sdata*)
    *(.bss*) *(.sbss*) *(COMMON)
    . = ALIGN(4);
  }
  /DISCARD/ : { *(.comment) *(.note*) *(.riscv.attributes) *(.eh_frame*) }
}
