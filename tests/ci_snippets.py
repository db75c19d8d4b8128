#!/usr/bin/env python3
"""ci_snippets.py SOURCE_DIR: validates action.yml and doc/ci.md's YAML.
ci_snippets.py --run-action SOURCE_DIR HOME NAME=VALUE...: runs the
Action's steps here as a runner would, with those inputs; its status is
the check's.

Every ```yaml block of doc/ci.md is a whole file: a GitHub workflow (it
has "jobs:"), checked with action-validator as action.yml is, or part of
one .gitlab-ci.yml (all such blocks together, as a project would keep
them), parsed with PyYAML and held to the keywords GitLab documents for
a CI/CD configuration. action-validator is VELLOX_ACTION_VALIDATOR, or
action-validator on the PATH.

Exit status: 0 valid, 1 not, 77 a tool missing (unless
VELLOX_REQUIRE_DOC_TOOLS=1, when that fails too).
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

# GitLab's CI/CD YAML syntax reference: the global keywords, a job's
# keywords, and those under artifacts, artifacts:reports and cache.
GLOBAL = {"default", "include", "stages", "variables", "workflow", "image", "services",
          "cache", "before_script", "after_script"}
JOB = {"after_script", "allow_failure", "artifacts", "before_script", "cache", "coverage",
       "dast_configuration", "dependencies", "environment", "extends", "hooks", "identity",
       "id_tokens", "image", "inherit", "interruptible", "manual_confirmation", "needs",
       "pages", "parallel", "release", "resource_group", "retry", "rules", "run", "script",
       "secrets", "services", "stage", "tags", "timeout", "trigger", "variables", "when"}
ARTIFACTS = {"paths", "exclude", "expire_in", "expose_as", "name", "public", "access",
             "reports", "untracked", "when"}
REPORTS = {"accessibility", "annotations", "api_fuzzing", "browser_performance",
           "coverage_report", "codequality", "container_scanning", "coverage_fuzzing",
           "cyclonedx", "dast", "dependency_scanning", "dotenv", "junit", "load_performance",
           "metrics", "requirements", "repository_xray", "sast", "secret_detection",
           "terraform"}
CACHE = {"key", "paths", "untracked", "unprotect", "when", "policy", "fallback_keys"}
DEFAULT_STAGES = [".pre", "build", "test", "deploy", ".post"]


def yaml_blocks(path):
    blocks, block = [], None
    for line in open(path, encoding="utf-8").read().split("\n"):
        if block is None and line.strip() == "```yaml":
            block = []
        elif block is not None and line.strip() == "```":
            blocks.append("\n".join(block) + "\n")
            block = None
        elif block is not None:
            block.append(line)
    return blocks


def unknown(where, keys, allowed):
    return ["%s: %s is no keyword GitLab documents there" % (where, k)
            for k in keys if k not in allowed]


def strings(where, value):
    if isinstance(value, str):
        return []
    if isinstance(value, list) and all(isinstance(v, str) for v in value):
        return []
    return ["%s: not a string or a list of strings" % where]


def gitlab_faults(config):
    """What in the configuration GitLab would refuse, as far as told here."""
    if not isinstance(config, dict):
        return ["the configuration is not a mapping"]
    faults = []
    stages = config.get("stages", DEFAULT_STAGES)
    jobs = {k: v for k, v in config.items() if k not in GLOBAL}
    for name, job in jobs.items():
        if not isinstance(job, dict):
            faults.append("%s: a job is a mapping" % name)
            continue
        faults += unknown(name, job, JOB)
        hidden = name.startswith(".")
        parents = job.get("extends", [])
        parents = [parents] if isinstance(parents, str) else parents
        for p in parents:
            if p not in jobs:
                faults.append("%s: extends %s, which is no job here" % (name, p))
        merged = {}
        for p in parents:
            merged.update(jobs.get(p, {}))
        merged.update(job)
        if not hidden and not ({"script", "trigger", "run"} & set(merged)):
            faults.append("%s: no script" % name)
        for key in ("script", "before_script", "after_script"):
            if key in job:
                faults += strings("%s:%s" % (name, key), job[key])
        if "stage" in job and job["stage"] not in stages:
            faults.append("%s: stage %s is not in stages" % (name, job["stage"]))
        artifacts = job.get("artifacts")
        if artifacts is not None:
            faults += unknown(name + ":artifacts", artifacts, ARTIFACTS)
            if artifacts.get("when", "on_success") not in ("on_success", "on_failure", "always"):
                faults.append("%s:artifacts:when: %s" % (name, artifacts["when"]))
            faults += unknown(name + ":artifacts:reports", artifacts.get("reports", {}), REPORTS)
            for report, files in artifacts.get("reports", {}).items():
                faults += strings("%s:artifacts:reports:%s" % (name, report), files)
            if "expose_as" in artifacts:
                # GitLab: expose_as needs paths, and none of them a wildcard.
                paths = artifacts.get("paths", [])
                if not paths:
                    faults.append("%s: expose_as without paths" % name)
                if any(re.search(r"[*?\[]", p) for p in paths):
                    faults.append("%s: expose_as with a wildcard path" % name)
                if not re.fullmatch(r"[A-Za-z0-9 _-]+", str(artifacts["expose_as"])):
                    faults.append("%s: expose_as %r" % (name, artifacts["expose_as"]))
        cache = job.get("cache")
        if isinstance(cache, dict):
            faults += unknown(name + ":cache", cache, CACHE)
            if cache.get("policy", "pull-push") not in ("pull", "push", "pull-push"):
                faults.append("%s:cache:policy: %s" % (name, cache["policy"]))
    return faults


# Configurations GitLab refuses, each of which must give a fault here.
BROKEN_GITLAB = [
    "j:\n  script: [x]\n  artifacts:\n    expose: log\n    paths: [a]\n",
    "j:\n  script: [x]\n  artifacts:\n    reports:\n      code_quality: a.json\n",
    "j:\n  script: [x]\n  artifacts:\n    expose_as: log\n",
    "j:\n  script: [x]\n  artifacts:\n    expose_as: log\n    paths: ['*.sarif']\n",
    "j:\n  stage: check\n  script: [x]\n",
    "j:\n  extends: .nosuch\n  script: [x]\n",
    "j:\n  image: debian:12\n",
    "j:\n  script: [x]\n  cache:\n    key: k\n    policy: fetch\n",
]
BROKEN_WORKFLOW = ("name: x\non: push\njobs:\n  a:\n    runs-on: ubuntu-latest\n"
                   "    steps:\n      - uses: actions/checkout@v4\n        witth: {}\n")


def self_test(validator, yaml, scratch):
    """Whether every broken configuration above is refused."""
    ok = True
    for config in BROKEN_GITLAB:
        if not gitlab_faults(yaml.safe_load(config)):
            print("FAIL the check passed a broken GitLab configuration:\n" + config)
            ok = False
    path = os.path.join(scratch, "broken.yml")
    open(path, "w", encoding="utf-8").write(BROKEN_WORKFLOW)
    if subprocess.run([validator, path], capture_output=True).returncode == 0:
        print("FAIL action-validator passed a broken workflow")
        ok = False
    return ok


def run_action(source, inputs, home):
    """Runs action.yml's steps as a runner would, in the current folder:
    the shell steps with the runner's files and variables, the cache as a
    miss. Returns the check step's status, or None where it did not run."""
    import yaml
    action = yaml.safe_load(open(os.path.join(source, "action.yml"), encoding="utf-8"))
    values = {k: v.get("default", "") for k, v in action["inputs"].items()}
    values.update(inputs)
    outputs = {}
    runner = os.path.join(home, "runner")
    os.makedirs(runner, exist_ok=True)
    path_file = os.path.join(runner, "path")
    open(path_file, "w").close()

    def expand(text):
        def value(m):
            what = m.group(1).strip()
            if what.startswith("inputs."):
                return values[what[len("inputs."):]]
            step = re.fullmatch(r"steps\.([\w-]+)\.outputs\.([\w-]+)", what)
            if step:
                return outputs.get(step.group(1), {}).get(step.group(2), "")
            return {"runner.os": "Linux", "runner.arch": "X64"}[what]
        return re.sub(r"\$\{\{(.*?)\}\}", value, str(text))

    status = None
    for step in action["runs"]["steps"]:
        cond = step.get("if")
        if cond == "steps.cache.outputs.cache-hit != 'true'":
            pass  # a miss: vellox is built
        elif cond == "inputs.files != ''":
            if values["files"] == "":
                continue
        elif cond is not None:
            raise SystemExit("action.yml: an if this runner can't tell: %s" % cond)
        if "uses" in step:
            continue
        out_file = os.path.join(runner, "output")
        open(out_file, "w").close()
        extra = [l for l in open(path_file).read().split("\n") if l]
        env = dict(os.environ, HOME=home, GITHUB_ACTION_PATH=source, GITHUB_OUTPUT=out_file,
                   GITHUB_PATH=path_file, RUNNER_TEMP=runner,
                   PATH=os.pathsep.join(extra[::-1] + [os.environ["PATH"]]))
        env.update({k: expand(v) for k, v in step.get("env", {}).items()})
        r = subprocess.run(["bash", "--noprofile", "--norc", "-eo", "pipefail", "-c",
                            expand(step["run"])], env=env)
        outputs[step.get("id", "")] = dict(
            l.split("=", 1) for l in open(out_file).read().split("\n") if "=" in l)
        if step.get("id") == "check":
            status = r.returncode
        elif r.returncode != 0:
            raise SystemExit("action.yml: the step \"%s\" failed" % step["name"])
    return status


def main():
    if sys.argv[1] == "--run-action":
        # --run-action SOURCE_DIR HOME NAME=VALUE...: the inputs given.
        inputs = dict(a.split("=", 1) for a in sys.argv[4:])
        status = run_action(os.path.abspath(sys.argv[2]), inputs, os.path.abspath(sys.argv[3]))
        print("the check's status: %s" % status)
        return 0 if status is None else status
    source = os.path.abspath(sys.argv[1])
    require = os.environ.get("VELLOX_REQUIRE_DOC_TOOLS") == "1"
    validator = os.environ.get("VELLOX_ACTION_VALIDATOR") or shutil.which("action-validator")
    try:
        import yaml
    except ImportError:
        yaml = None
    missing = ([] if validator else ["action-validator"]) + ([] if yaml else ["PyYAML"])
    if missing:
        print("no %s" % ", ".join(missing))
        return 1 if require else 77
    failed = 0
    scratch = tempfile.mkdtemp(prefix="vellox-ci-")
    if not self_test(validator, yaml, scratch):
        failed += 1
    files = [("action.yml", os.path.join(source, "action.yml"))]
    gitlab = []
    for n, block in enumerate(yaml_blocks(os.path.join(source, "doc", "ci.md")), 1):
        data = yaml.safe_load(block)
        if isinstance(data, dict) and "jobs" in data:
            path = os.path.join(scratch, "workflow-%d.yml" % n)
            open(path, "w", encoding="utf-8").write(block)
            files.append(("doc/ci.md's workflow %d" % n, path))
        else:
            gitlab.append(block)
    for what, path in files:
        r = subprocess.run([validator, path], capture_output=True, text=True)
        print("%s %s (action-validator)" % ("ok" if r.returncode == 0 else "FAIL", what))
        if r.returncode != 0:
            print(r.stdout + r.stderr)
            failed += 1
    if len(files) < 3 or not gitlab:
        print("FAIL doc/ci.md: no workflow or no GitLab job found")
        failed += 1
    faults = gitlab_faults(yaml.safe_load("\n".join(gitlab)))
    print("%s doc/ci.md's GitLab jobs, as one .gitlab-ci.yml" % ("FAIL" if faults else "ok"))
    for f in faults:
        print("  " + f)
    failed += bool(faults)
    shutil.rmtree(scratch)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
