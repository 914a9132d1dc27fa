/* Runs one program image under qemu-riscv32 with the interpreter's memory layout:
   the image at 0x100000, the stack at 0x800000 (64 KiB), buffer k at 0x10000000 * (k + 1)
   and the native functions at 0xFFFE0000 + 4 * i. The wrapper itself lives behind the
   native slots. */
ENTRY(_start)
PHDRS {
  image PT_LOAD FLAGS(7);
  stack PT_LOAD FLAGS(6);
  buf1 PT_LOAD FLAGS(6);
  buf2 PT_LOAD FLAGS(6);
  buf3 PT_LOAD FLAGS(6);
  buf4 PT_LOAD FLAGS(6);
  wrapper PT_LOAD FLAGS(7);
}
SECTIONS {
  . = 0x100000;
  .image (NOLOAD) : { . += 0x700000; } :image
  . = 0x800000;
  .stack (NOLOAD) : { . += 0x10000; } :stack
  . = 0x10000000;
  .buf1 (NOLOAD) : { . += 0x100000; } :buf1
  . = 0x20000000;
  .buf2 (NOLOAD) : { . += 0x100000; } :buf2
  . = 0x30000000;
  .buf3 (NOLOAD) : { . += 0x100000; } :buf3
  . = 0x40000000;
  .buf4 (NOLOAD) : { . += 0x100000; } :buf4
  . = 0xFFFE0000;
  .text : { KEEP(*(.natives)) *(.text.start) *(.text*) } :wrapper
  .rodata : { *(.rodata*) *(.srodata*) } :wrapper
  .data : { *(.data*) *(.sdata*) } :wrapper
  .bss : { *(.bss*) *(.sbss*) *(COMMON) } :wrapper
  /DISCARD/ : { *(.comment) *(.note*) *(.riscv.attributes) }
}
