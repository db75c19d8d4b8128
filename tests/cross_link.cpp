/*
 * Runs the cross binutils as child processes to assemble and link a small MIPS program for the
 * tests. link() writes the source, then has run_tool() run as and ld in the scratch directory, and
 * returns the collected output as the failure's message when either gives a status other than 0.
 * run_tool() needs a full path in argv[0], which tool() gives, because execv() doesn't search
 * PATH.
 */
#include "cross_link.h"

#include <cerrno>

#include <sys/wait.h>
#include <unistd.h>

namespace {

const char *const tools[] = {
	"/usr/bin/mipsel-linux-gnu-as",      "/usr/bin/mipsel-linux-gnu-ld",
	"/usr/bin/mipsel-linux-gnu-objcopy", "/usr/bin/mipsel-linux-gnu-objdump",
	"/usr/bin/mipsel-linux-gnu-nm",
};

// Under noreorder the delay slots stay as written: li $t1, 0x3f runs before the jump to 0xa0 takes
// effect, so the BIOS finds the function number in place.
const char program[] = "\t.set noreorder\n"
		       "\t.text\n"
		       "\t.globl _start\n"
		       "_start:\n"
		       "\tlui $a0, %hi(msg)\n"
		       "\taddiu $a0, $a0, %lo(msg)\n"
		       "\tli $t2, 0xa0\n"
		       "\tjalr $t2\n"
		       "\tli $t1, 0x3f\n"
		       "1:\tb 1b\n"
		       "\tnop\n"
		       "\t.section .ov1, \"ax\"\n"
		       "\t.word 0x11111111\n"
		       "\t.section .ov2, \"ax\"\n"
		       "\t.word 0x22222222, 0x22222222\n"
		       "\t.data\n"
		       "msg:\n"
		       "\t.asciz \"VELLOX BOOT MARKER\\n\"\n"
		       "\t.bss\n"
		       "\t.space 0x1000\n";

} // namespace

std::string missing_tools()
{
	std::string missing;
	for (const char *t : tools)
		if (access(t, X_OK) != 0)
			missing += std::string(missing.empty() ? "" : ", ") + t;
	return missing;
}

std::string tool(const char *name)
{
	return std::string("/usr/bin/mipsel-linux-gnu-") + name;
}

int run_tool(const std::string &dir, const std::vector<std::string> &argv, std::string &log)
{
	int out[2];
	if (pipe(out) != 0)
		return -1;
	const pid_t pid = fork();
	if (pid == 0) {
		if (chdir(dir.c_str()) != 0)
			_exit(126);
		dup2(out[1], 1);
		dup2(out[1], 2);
		close(out[0]);
		close(out[1]);
		std::vector<char *> args;
		for (const std::string &a : argv)
			args.push_back(const_cast<char *>(a.c_str()));
		args.push_back(nullptr);
		execv(args[0], args.data());
		_exit(127);
	}
	// The parent's copy of the write end has to be closed first, or read() would never see the end
	// of the output.
	close(out[1]);
	char buf[4096];
	for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR);)
		if (n > 0)
			log.append(buf, static_cast<std::size_t>(n));
	close(out[0]);
	int st = 0;
	waitpid(pid, &st, 0);
	// A child killed by a signal gives -1; 126 means chdir() failed, 127 that execv() did.
	return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

::testing::AssertionResult link(const scratch_dir &dir, const std::string &script,
				const std::vector<std::string> &args)
{
	std::string log;
	write_file(dir / "prog.s", program);
	if (run_tool(dir.path, {tool("as"), "-march=r3000", "-o", "prog.o", "prog.s"}, log) != 0)
		return ::testing::AssertionFailure() << log;
	std::vector<std::string> ld = {tool("ld"), "-n", "-o", "game.elf"};
	if (!script.empty()) {
		write_file(dir / "game.ld", script);
		ld.insert(ld.end(), {"-T", "game.ld"});
	}
	ld.insert(ld.end(), args.begin(), args.end());
	ld.push_back("prog.o");
	if (run_tool(dir.path, ld, log) != 0)
		return ::testing::AssertionFailure() << log;
	return ::testing::AssertionSuccess();
}
