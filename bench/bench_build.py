"""What the Python bench scripts share: the repository's root and the build they run."""
import os
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def build_dir(argument):
    """The build directory named by --build (nothing is built), or else build-bench/, where
    bench/prepare.sh installs what is missing and builds the benchmarks in Release."""
    if argument:
        return os.path.abspath(argument)
    subprocess.run(["bash", "-c", ". bench/prepare.sh && bench_binary bench_device_path >/dev/null"],
                   cwd=ROOT, check=True)
    return os.path.join(ROOT, "build-bench")
