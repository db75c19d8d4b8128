/* One loadable section at the usual load address, the entry point first.
 * The zero-initialised data is part of it, so the header needs no bss. */
ENTRY(start)
SECTIONS
{
	. = 0x80010000;
	.text : {
		*(.text.start)
		*(.text .text.*)
		*(.rodata .rodata.*)
		*(.data .data.* .sdata .sdata.*)
		*(.sbss .sbss.* .bss .bss.* COMMON)
		. = ALIGN(4);
	}
	/DISCARD/ : { *(*) }
}
