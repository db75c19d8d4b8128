/* A tiny program for the console: it prints one line through the BIOS's
 * printf and then waits forever. Built by the Makefile or CMakeLists.txt
 * beside it, written as a PS-X EXE and checked by vellox. */

/* The BIOS's A-table call 0x3f, printf: jump to 0xa0 with the call's
 * number in $t1, set in the jump's delay slot. */
__asm__(".section .text\n"
	".globl bios_printf\n"
	".set noreorder\n"
	"bios_printf:\n"
	"	li $t2, 0xa0\n"
	"	jr $t2\n"
	"	li $t1, 0x3f\n"
	".set reorder\n");

int bios_printf(const char *format, ...);

/* The entry point: the linker script puts it at the start of the text. */
__attribute__((section(".text.start"), noreturn)) void start(void)
{
	bios_printf("vellox example: running\n");
	for (;;)
		;
}
