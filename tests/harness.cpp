#include "harness.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

std::string temp_base()
{
	const char *tmp = std::getenv("TMPDIR");
	return tmp && *tmp ? tmp : "/tmp";
}

} // namespace

scratch_dir::scratch_dir() : scratch_dir(temp_base()) {}

scratch_dir::scratch_dir(const std::string &base)
{
	std::string pattern = base + "/vellox-test-XXXXXX";
	std::vector<char> buf(pattern.begin(), pattern.end());
	buf.push_back('\0');
	if (!mkdtemp(buf.data()))
		throw std::runtime_error("mkdtemp failed");
	path = buf.data();
}

scratch_dir::~scratch_dir()
{
	std::error_code ec;
	std::filesystem::remove_all(path, ec);
}

std::string read_file(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	if (!in)
		throw std::runtime_error("cannot read " + path);
	std::ostringstream s;
	s << in.rdbuf();
	return s.str();
}

void write_file(const std::string &path, const std::string &bytes)
{
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
	if (!out.flush())
		throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string &path)
{
	struct stat st;
	return lstat(path.c_str(), &st) == 0;
}

std::set<std::string> list_dir(const std::string &path)
{
	std::set<std::string> names;
	for (const auto &e : std::filesystem::directory_iterator(path))
		names.insert(e.path().filename().string());
	return names;
}

std::uint32_t word_at(const std::string &bytes, std::size_t offset)
{
	std::uint32_t v = 0;
	for (int i = 3; i >= 0; i--)
		v = v << 8 |
		    static_cast<unsigned char>(bytes.at(offset + static_cast<std::size_t>(i)));
	return v;
}

void set_word(std::string &bytes, std::size_t offset, std::uint32_t value)
{
	for (std::size_t i = 0; i < 4; i++)
		bytes.at(offset + i) = static_cast<char>(value >> (8 * i) & 0xff);
}

std::string padded_copy(std::string img)
{
	img += std::string((2048 - img.size() % 2048) % 2048, '\0');
	return fixed_copy(img);
}

std::string fixed_copy(std::string img)
{
	set_word(img, 28, static_cast<std::uint32_t>(img.size() - 2048));
	return img;
}

bool ends_with(const std::string &s, const std::string &tail)
{
	return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string make_image(std::size_t length, std::uint32_t t_size)
{
	std::string img(length, '\0');
	for (std::size_t i = 0; i < length; i++)
		img[i] = static_cast<char>((i * 131 + i / 251 + 7) & 0xff);
	std::memcpy(&img[0], "PS-X EXE", length < 8 ? length : 8);
	if (length >= 32)
		set_word(img, 28, t_size);
	return img;
}

std::string loadable_image(std::size_t length, std::uint32_t t_size)
{
	std::string img = make_image(length, t_size);
	set_word(img, 16, 0x80010000); // pc0
	set_word(img, 24, 0x80010000); // t_addr
	set_word(img, 40, 0);          // b_addr
	set_word(img, 44, 0);          // b_size
	return img;
}

namespace {

std::string vellox_path()
{
	const char *bin = std::getenv("VELLOX_BIN");
	return bin && *bin ? bin : VELLOX_BUILT_BIN;
}

} // namespace

bool is_windows_binary()
{
	const char *crlf = std::getenv("VELLOX_CRLF");
	return crlf && std::strcmp(crlf, "1") == 0;
}

std::string find_mednafen()
{
	const char *env = std::getenv("VELLOX_MEDNAFEN");
	if (env && *env)
		return env;
	for (const char *p : {"/usr/games/mednafen", "/usr/bin/mednafen"})
		if (access(p, X_OK) == 0)
			return p;
	return "";
}

std::string console_text(const std::string &text)
{
	if (!is_windows_binary())
		return text;
	std::string out;
	for (char c : text) {
		if (c == '\n')
			out += '\r';
		out += c;
	}
	return out;
}

namespace {

std::vector<std::string> launcher_words()
{
	std::vector<std::string> words;
	const char *l = std::getenv("VELLOX_LAUNCHER");
	std::istringstream s(l ? l : "");
	for (std::string w; s >> w;)
		words.push_back(w);
	return words;
}

int exit_status(int st)
{
	if (WIFEXITED(st))
		return WEXITSTATUS(st);
	if (WIFSIGNALED(st))
		return -WTERMSIG(st);
	return -1;
}

// Runs the binary in a child set up by the caller. Every signal starts
// with its default action, as a shell leaves them (this test process
// ignores SIGPIPE, which exec would pass on), except SIGHUP where the
// run is to start under nohup.
[[noreturn]] void exec_vellox(std::vector<char *> &argv, bool hangup_ignored)
{
	for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP})
		if (sig != SIGHUP || !hangup_ignored)
			signal(sig, SIG_DFL);
	if (hangup_ignored)
		signal(SIGHUP, SIG_IGN);
	sigset_t none;
	sigemptyset(&none);
	sigprocmask(SIG_SETMASK, &none, nullptr);
	execvp(argv[0], argv.data());
	_exit(127);
}

// Writes the answers to a child's standard input and closes it.
void write_input(int fd, const std::string &input)
{
	if (!input.empty()) {
		ssize_t n = write(fd, input.data(), input.size());
		(void)n;
	}
	close(fd);
}

double now_seconds()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

} // namespace

std::vector<std::string> vellox_command(const std::vector<std::string> &args,
					const std::string &binary)
{
	std::vector<std::string> words = launcher_words();
	std::string bin = binary.empty() ? vellox_path() : binary;
	// A relative binary path must survive the child's change of directory.
	if (!bin.empty() && bin[0] != '/')
		bin = std::filesystem::absolute(bin).string();
	words.push_back(bin);
	words.insert(words.end(), args.begin(), args.end());
	return words;
}

namespace {

std::vector<std::string> wrapped_command(const std::vector<std::string> &args,
					 const run_options &opt)
{
	std::vector<std::string> words = opt.wrapper;
	for (std::string &w : vellox_command(args, opt.bin))
		words.push_back(w);
	return words;
}

// Starts the command in dir with standard output on out_fd, set up as opt
// says, writes opt.input to its standard input and closes that; or, given
// in_fd, leaves that to the caller and stores the pipe's end there.
// out_peer, unless -1, is the other end of out_fd's pipe, which the child
// must not hold. Returns the process id.
pid_t spawn_vellox(const std::string &dir, std::vector<std::string> words, int out_fd, int out_peer,
		   const run_options &opt, int *in_fd = nullptr, int err_fd = -1, int err_peer = -1)
{
	std::vector<char *> argv;
	for (auto &s : words)
		argv.push_back(&s[0]);
	argv.push_back(nullptr);

	// Closed on exec, so that runs started at once from several threads
	// do not hold each other's pipes open.
	int in_pipe[2];
	if (pipe2(in_pipe, O_CLOEXEC) != 0)
		throw std::runtime_error("pipe failed");
	pid_t pid = fork();
	if (pid < 0)
		throw std::runtime_error("fork failed");
	if (pid == 0) {
		if (chdir(dir.c_str()) != 0)
			_exit(126);
		dup2(in_pipe[0], 0);
		dup2(out_fd, 1);
		dup2(err_fd >= 0 ? err_fd : out_fd, 2);
		close(in_pipe[0]);
		close(in_pipe[1]);
		close(out_fd);
		if (out_peer >= 0)
			close(out_peer);
		if (err_fd >= 0)
			close(err_fd);
		if (err_peer >= 0)
			close(err_peer);
		if (opt.close_stdin) {
			// Unreadable, yet taken: the input file must not become fd 0.
			close(0);
			if (open("/dev/null", O_WRONLY) != 0)
				_exit(125);
		}
		if (opt.no_stdin)
			close(0);
		if (!opt.stdout_file.empty()) {
			int fd = open(opt.stdout_file.c_str(), O_WRONLY);
			if (fd < 0 || dup2(fd, 1) < 0)
				_exit(125);
			close(fd);
		}
		if (!opt.stderr_file.empty()) {
			int fd = open(opt.stderr_file.c_str(), O_WRONLY);
			if (fd < 0 || dup2(fd, 2) < 0)
				_exit(125);
			close(fd);
		}
		if (opt.file_limit >= 0) {
			// A shell leaves SIGXFSZ at its default, and vellox must cope
			// with that itself. A Windows program has no such signal to
			// ignore: under a launcher, the limit stands in for a full
			// disk, whose writes simply fail.
			signal(SIGXFSZ, launcher_words().empty() ? SIG_DFL : SIG_IGN);
			rlimit rl{static_cast<rlim_t>(opt.file_limit),
				  static_cast<rlim_t>(opt.file_limit)};
			setrlimit(RLIMIT_FSIZE, &rl);
		}
		if (opt.umask >= 0)
			::umask(static_cast<mode_t>(opt.umask));
		std::vector<gid_t> groups(opt.groups.begin(), opt.groups.end());
		if (opt.uid >= 0 && (setgroups(groups.size(), groups.data()) != 0 ||
				     setgid(opt.uid) != 0 || setuid(opt.uid) != 0))
			_exit(124);
		exec_vellox(argv, opt.hangup_ignored);
	}
	close(in_pipe[0]);
	// The answers are a few bytes, well inside a pipe's buffer; a child
	// that quits early must not kill the test with SIGPIPE.
	signal(SIGPIPE, SIG_IGN);
	if (in_fd) {
		*in_fd = in_pipe[1];
		return pid;
	}
	write_input(in_pipe[1], opt.input);
	return pid;
}

} // namespace

run_result run_vellox(const std::string &dir, const std::vector<std::string> &args,
		      const run_options &opt)
{
	int out_pipe[2];
	if (pipe2(out_pipe, O_CLOEXEC) != 0)
		throw std::runtime_error("pipe failed");
	int err_pipe[2] = {-1, -1};
	if (opt.separate_stderr && pipe2(err_pipe, O_CLOEXEC) != 0)
		throw std::runtime_error("pipe failed");
	int in_fd = -1;
	pid_t pid =
		spawn_vellox(dir, wrapped_command(args, opt), out_pipe[1], out_pipe[0], opt,
			     opt.answer_after.empty() ? nullptr : &in_fd, err_pipe[1], err_pipe[0]);
	close(out_pipe[1]);
	if (err_pipe[1] >= 0)
		close(err_pipe[1]);

	run_result r;
	double deadline = now_seconds() + opt.timeout_seconds;
	char buf[65536];
	// Standard error is read beside standard output, so that neither
	// pipe fills while the other is waited for.
	int err_fd = err_pipe[0];
	for (;;) {
		int left_ms = static_cast<int>((deadline - now_seconds()) * 1000);
		if (left_ms <= 0) {
			r.timed_out = true;
			kill(pid, SIGKILL);
			break;
		}
		pollfd p[2] = {{out_pipe[0], POLLIN, 0}, {err_fd, POLLIN, 0}};
		int pr = poll(p, err_fd >= 0 ? 2 : 1, left_ms);
		if (pr < 0 && errno == EINTR)
			continue;
		if (pr <= 0)
			continue;
		if (err_fd >= 0 && p[1].revents) {
			ssize_t n = read(err_fd, buf, sizeof buf);
			if (n <= 0) {
				close(err_fd);
				err_fd = -1;
			} else {
				r.err.append(buf, static_cast<std::size_t>(n));
			}
			if (!p[0].revents)
				continue;
		}
		ssize_t n = read(out_pipe[0], buf, sizeof buf);
		if (n <= 0)
			break;
		r.out.append(buf, static_cast<std::size_t>(n));
		if (in_fd >= 0 && ends_with(r.out, opt.answer_after)) {
			if (opt.before_answer)
				opt.before_answer();
			write_input(in_fd, opt.input);
			in_fd = -1;
		}
	}
	if (in_fd >= 0)
		close(in_fd);
	close(out_pipe[0]);
	// What standard error still holds once standard output has ended.
	while (err_fd >= 0 && !r.timed_out) {
		int left_ms = static_cast<int>((deadline - now_seconds()) * 1000);
		pollfd p{err_fd, POLLIN, 0};
		if (left_ms <= 0 || poll(&p, 1, left_ms) == 0)
			break;
		ssize_t n = read(err_fd, buf, sizeof buf);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			break;
		r.err.append(buf, static_cast<std::size_t>(n));
	}
	if (err_fd >= 0)
		close(err_fd);
	// Output sent elsewhere ends the loop above at once: the deadline
	// must hold for the process too.
	int st = 0;
	while (waitpid(pid, &st, WNOHANG) == 0) {
		if (now_seconds() > deadline) {
			r.timed_out = true;
			kill(pid, SIGKILL);
			waitpid(pid, &st, 0);
			break;
		}
		usleep(2000);
	}
	r.status = exit_status(st);
	return r;
}

int start_vellox(const std::string &dir, const std::vector<std::string> &args,
		 const std::string &answers, const std::string &bin)
{
	run_options opt(answers);
	opt.bin = bin;
	return start_vellox(dir, args, opt);
}

int start_vellox(const std::string &dir, const std::vector<std::string> &args,
		 const run_options &opt)
{
	int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
	if (null < 0)
		throw std::runtime_error("cannot open /dev/null");
	pid_t pid = spawn_vellox(dir, wrapped_command(args, opt), null, -1, opt);
	close(null);
	return pid;
}

int wait_vellox(int pid)
{
	int st = 0;
	waitpid(pid, &st, 0);
	return exit_status(st);
}
