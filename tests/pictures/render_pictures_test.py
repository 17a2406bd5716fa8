#!/usr/bin/python3
"""scripts/render-pictures on a small tree of its own: sizes, colour emoji,
GIF frames and colours, only changed pictures written, the build's --changed
drawing only what its hashes say changed, --check catching a picture that no
longer matches its source, has none, or stale hashes, and clear errors for a
bad list. Then --check on the repository: every committed picture is what its
source draws. The small trees run the script in this process (its drawing
libraries load once); the build's run and the repository's check run it as
the build does. Runs with its own HOME and XDG folders (fontconfig's cache)."""
import contextlib
import importlib.machinery
import io
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
RENDER = os.path.join(SOURCE, "scripts", "render-pictures")

BADGE = """<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}" viewBox="0 0 ${w} ${h}">
  <rect width="${w}" height="${h}" fill="${fill}" opacity="${a=1}"/>
</svg>
"""
EMOJI = """<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100" viewBox="0 0 100 100">
  <image href="emoji:${e}" x="0" y="0" width="100" height="100"/>
</svg>
"""


renderer = importlib.machinery.SourceFileLoader("render_pictures", RENDER).load_module()


def run(*args, root):
    """The script on a tree, in this process: its exit code and output."""
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        try:
            code = renderer.main(["--root", root] + list(args))
        except SystemExit as e:
            code = e.code if isinstance(e.code, int) else 1
            if not isinstance(e.code, int):
                print(e.code, file=sys.stderr)
    return subprocess.CompletedProcess(args, code, out.getvalue(), err.getvalue())


def run_process(*args, root, env=None):
    return subprocess.run([RENDER, "--root", root] + list(args), capture_output=True, text=True, timeout=120, env=env)


def pixels(path, frame=0):
    """(r, g, b) per pixel of a frame as it is shown (the frames before it
    drawn and cleared as they say), None where it is clear."""
    w, h = (int(v) for v in identify(path + "[0]", "%W %H").split())
    raw = subprocess.run(["convert", path, "-coalesce", "-depth", "8", "rgba:-"], capture_output=True,
                         check=True).stdout[frame * w * h * 4:(frame + 1) * w * h * 4]
    return [None if raw[k + 3] == 0 else tuple(raw[k:k + 3]) for k in range(0, len(raw), 4)]


def pixel(path, x, y, frame=0):
    out = subprocess.run(["convert", "%s[%d]" % (path, frame), "-format", "%%[pixel:p{%d,%d}]" % (x, y), "info:"],
                         capture_output=True, text=True, check=True).stdout
    return out.strip()


def identify(path, fmt):
    return subprocess.run(["identify", "-format", fmt, path], capture_output=True, text=True, check=True).stdout


class Tree(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="render-pictures-")
        os.makedirs(os.path.join(self.root, "skins", "Box"))
        self.write("skins/Box/badge.svg", BADGE)
        self.write("skins/Box/emoji.svg", EMOJI)
        self.write("skins/Box/broken.svg", "<svg xmlns=")

    def tearDown(self):
        shutil.rmtree(self.root)

    def write(self, rel, text):
        with open(os.path.join(self.root, rel), "w", encoding="utf-8") as f:
            f.write(text)

    def path(self, rel):
        return os.path.join(self.root, rel)

    def test_renders_sizes_ranges_emoji_and_frames(self):
        self.write("skins/pictures.list", "\n".join([
            "# comment",
            "skins/Box/one.png 30x16 skins/Box/badge.svg fill=#ff0000",
            "skins/Box/n{3..5}.png 8x8 skins/Box/badge.svg fill=#00ff00",
            "skins/Box/rose.png 40x40 skins/Box/emoji.svg e=🌹",
            "skins/Box/blink.gif 10x10 skins/Box/badge.svg fill=#0000ff|#ffff00 delay=20",
            "skins/Box/matte.gif 6x6 skins/Box/badge.svg fill=#ff0000 a=0.5 matte=#000000",
        ]) + "\n")
        r = run(root=self.root)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(identify(self.path("skins/Box/one.png"), "%wx%h"), "30x16")
        self.assertEqual(pixel(self.path("skins/Box/one.png"), 15, 8), "srgb(255,0,0)")
        for n in (3, 4, 5):
            self.assertTrue(os.path.exists(self.path("skins/Box/n%d.png" % n)))
        self.assertFalse(os.path.exists(self.path("skins/Box/n6.png")))
        # The rose is red and green, not a black outline: the colour font drew it.
        out = subprocess.run(["convert", self.path("skins/Box/rose.png"), "-alpha", "off", "-scale", "1x1!",
                              "-format", "%[fx:r-b]", "info:"], capture_output=True, text=True, check=True).stdout
        self.assertGreater(float(out), 0.2, "the emoji is not in colour")
        # Two frames of 20 hundredths, each cleared before the next, looping.
        self.assertEqual(identify(self.path("skins/Box/blink.gif"), "%T %D,"), "20 Background,20 Background,")
        with open(self.path("skins/Box/blink.gif"), "rb") as f:
            self.assertIn(b"NETSCAPE2.0\x03\x01\x00\x00", f.read())
        self.assertEqual(pixels(self.path("skins/Box/blink.gif"), 0)[5 * 10 + 5], (0, 0, 255))
        self.assertEqual(pixels(self.path("skins/Box/blink.gif"), 1)[5 * 10 + 5], (255, 255, 0))
        # Half-clear red over a black matte: solid dark red, not dropped.
        out = subprocess.run(["convert", self.path("skins/Box/matte.gif") + "[0]", "-format", "%[fx:p{3,3}.r],%[fx:p{3,3}.a]",
                              "info:"], capture_output=True, text=True, check=True).stdout
        red, alpha = (float(v) for v in out.split(","))
        self.assertAlmostEqual(red, 0.5, delta=0.05)
        self.assertEqual(alpha, 1.0)
        self.assertEqual(run("--check", root=self.root).returncode, 0)

        # Unchanged sources write nothing; a changed source is caught by
        # --check and written by a plain run.
        before = os.stat(self.path("skins/Box/one.png")).st_mtime_ns
        self.assertEqual(run(root=self.root).stdout, "")
        self.assertEqual(os.stat(self.path("skins/Box/one.png")).st_mtime_ns, before)
        self.write("skins/Box/badge.svg", BADGE.replace('fill="${fill}"', 'fill="${fill}" stroke="#ffffff"'))
        r = run("--check", root=self.root)
        self.assertEqual(r.returncode, 1)
        self.assertIn("skins/Box/one.png differs from its source", r.stderr)
        # Every picture of the badge: one.png, n3..n5 and both GIFs.
        self.assertIn("6 picture(s) written", run(root=self.root).stdout)

    def test_gif_colours(self):
        # Clear, black and a gradient of more colours than a GIF's table holds.
        self.write("skins/Box/many.svg", """<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}">
  <defs><linearGradient id="g"><stop offset="0" stop-color="#ff0000"/><stop offset="1" stop-color="#0000ff"/></linearGradient></defs>
  <rect x="0" y="0" width="${w}" height="20" fill="url(#g)"/>
  <rect x="0" y="20" width="${w}" height="10" fill="#000000"/>
  <rect x="0" y="30" width="${w}" height="10" fill="#00ff00" opacity="${a}"/>
</svg>
""")
        self.write("skins/pictures.list", "skins/Box/many.gif 400x40 skins/Box/many.svg a=0.4|0.6\n")
        r = run(root=self.root)
        self.assertEqual(r.returncode, 0, r.stderr)
        gif = self.path("skins/Box/many.gif")
        for frame, half_clear in ((0, None), (1, (0, 255, 0))):
            with self.subTest(frame=frame):
                got = pixels(gif, frame)
                self.assertEqual(got[25 * 400 + 200], (0, 0, 0))
                self.assertEqual(got[35 * 400 + 200], half_clear)  # under half is clear, over half solid
                for x in (0, 100, 200, 300, 399):
                    want = (255 * (399 - x) / 399, 0, 255 * x / 399)
                    self.assertLess(max(abs(a - b) for a, b in zip(got[10 * 400 + x], want)), 4, x)
        self.assertEqual(run("--check", root=self.root).returncode, 0)

    def test_gif_frames_keep_every_pixel(self):
        # Solid black all over, a white square that moves and a band of more
        # colours than one table holds for all the frames: the black of the
        # later frames stays though the frame before was cleared.
        self.write("skins/Box/move.svg", """<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}">
  <defs><linearGradient id="g"><stop offset="0" stop-color="${c1}"/><stop offset="1" stop-color="${c2}"/></linearGradient></defs>
  <rect width="${w}" height="${h}" fill="#000000"/>
  <rect width="${w}" height="4" fill="url(#g)"/>
  <rect x="${x}" y="8" width="4" height="4" fill="#ffffff"/>
</svg>
""")
        self.write("skins/pictures.list",
                   "skins/Box/move.gif 160x20 skins/Box/move.svg x=2|80|150 c1=#ff0000|#00ff00|#ffff00 c2=#0000ff|#ffff00|#00ffff\n")
        r = run(root=self.root)
        self.assertEqual(r.returncode, 0, r.stderr)
        gif = self.path("skins/Box/move.gif")
        self.assertEqual(identify(gif, "%T,"), "60,60,60,")
        for frame, x in enumerate((2, 80, 150)):
            with self.subTest(frame=frame):
                got = pixels(gif, frame)
                self.assertNotIn(None, got[:4 * 160])
                wrong = [(i % 160, i // 160, got[i]) for i in range(4 * 160, 20 * 160)
                         if got[i] != ((255, 255, 255) if x <= i % 160 < x + 4 and 8 <= i // 160 < 12 else (0, 0, 0))]
                self.assertEqual(wrong[:5], [])

    def test_build_redraws_only_what_its_hashes_say_changed(self):
        self.write("skins/pictures.list", "skins/Box/one.png 30x16 skins/Box/badge.svg fill=#ff0000\n"
                   "skins/Box/rose.png 40x40 skins/Box/emoji.svg e=🌹\n"
                   "skins/Box/blink.gif 10x10 skins/Box/badge.svg fill=#0000ff|#ffff00\n")
        self.assertEqual(run(root=self.root).returncode, 0)
        # A fresh clone: the same files, new times, and nothing to draw with.
        # The build's run loads no drawing library and writes nothing.
        clone = tempfile.mkdtemp(prefix="render-pictures-clone-")
        self.addCleanup(shutil.rmtree, clone)
        shutil.copytree(os.path.join(self.root, "skins"), os.path.join(clone, "skins"))
        no_drawing = os.path.join(clone, "no-drawing")
        for library in ("gi", "PIL"):
            os.makedirs(os.path.join(no_drawing, library))
            with open(os.path.join(no_drawing, library, "__init__.py"), "w") as f:
                f.write("raise ImportError('nothing may be drawn')\n")
        env = dict(os.environ, PYTHONPATH=no_drawing)
        before = {n: os.stat(os.path.join(clone, "skins", n)).st_mtime_ns
                  for n in ("Box/one.png", "Box/rose.png", "Box/blink.gif", "pictures.sums")}
        r = run_process("--changed", root=clone, env=env)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "", ""))
        self.assertEqual({n: os.stat(os.path.join(clone, "skins", n)).st_mtime_ns for n in before}, before)
        # Without the libraries a picture to draw says what is missing.
        self.write("skins/Box/badge.svg", BADGE.replace('fill="${fill}"', 'fill="${fill}" stroke="#ffffff"'))
        r = run_process("--changed", root=self.root, env=dict(os.environ, PYTHONPATH=no_drawing))
        self.assertEqual(r.returncode, 1)
        self.assertIn("scripts/install-deps", r.stderr)
        # A changed source redraws its pictures only; the hashes follow.
        rose = os.stat(self.path("skins/Box/rose.png")).st_mtime_ns
        self.assertEqual(run("--check", root=self.root).returncode, 1)
        r = run("--changed", root=self.root)
        self.assertEqual((r.returncode, r.stdout), (0, "render-pictures: 2 picture(s) written\n"), r.stderr)
        self.assertEqual(os.stat(self.path("skins/Box/rose.png")).st_mtime_ns, rose)
        self.assertEqual(run("--check", root=self.root).returncode, 0)
        # A picture changed by hand is drawn again from its source.
        with open(self.path("skins/Box/one.png"), "ab") as f:
            f.write(b"x")
        self.assertIn("1 picture(s) written", run("--changed", root=self.root).stdout)
        self.assertEqual(run("--check", root=self.root).returncode, 0)
        # Another Pillow may write other bytes: its GIFs are what its version
        # no longer matches, drawn again, not the pictures Pillow does not write.
        sums = os.path.join(self.root, "skins", "pictures.sums")
        with open(sums) as f:
            before = {line.split()[2]: line for line in f if not line.startswith("#")}
        real_version = renderer.pillow_version
        renderer.pillow_version = lambda: "0.0-other"
        try:
            self.assertIn("skins/pictures.sums is not up to date", run("--check", root=self.root).stderr)
            self.assertEqual(run("--changed", root=self.root).returncode, 0)
            self.assertEqual(run("--check", root=self.root).returncode, 0)
        finally:
            renderer.pillow_version = real_version
        with open(sums) as f:
            after = {line.split()[2]: line for line in f if not line.startswith("#")}
        self.assertEqual({n for n in before if before[n] != after[n]}, {"skins/Box/blink.gif"})
        self.assertEqual(run("--changed", root=self.root).returncode, 0)
        with open(sums) as f:
            self.assertEqual({line.split()[2]: line for line in f if not line.startswith("#")}, before)
        # Hashes that do not match what the pictures are drawn from fail --check.
        self.write("skins/pictures.sums", "")
        r = run("--check", root=self.root)
        self.assertEqual(r.returncode, 1)
        self.assertIn("skins/pictures.sums is not up to date", r.stderr)

    def test_picture_without_source_fails(self):
        self.write("skins/pictures.list", "skins/Box/one.png 4x4 skins/Box/badge.svg fill=#ff0000\n")
        shutil.copyfile(os.path.join(SOURCE, "skins", "Common", "success_icon.png"), self.path("skins/Box/hand.png"))
        for args in ((), ("--check",)):
            r = run(*args, root=self.root)
            self.assertEqual(r.returncode, 1)
            self.assertIn("skins/Box/hand.png has no source", r.stderr)

    def test_bad_lists_say_where(self):
        cases = [
            ("skins/Box/a.png 4x skins/Box/badge.svg fill=red", "pictures.list:1: size '4x' is not WxH"),
            ("skins/Box/a.png 4x4 skins/Box/none.svg", "pictures.list:1: no source skins/Box/none.svg"),
            ("skins/Box/a.png 4x4 skins/Box/badge.svg", "no value for ${fill}"),
            ("skins/Box/a.png 4x4 skins/Box/badge.svg fill", "'fill' is not key=value"),
            ("skins/Box/a.png 4x4 skins/Box/badge.svg fill=red\nskins/Box/a.png 4x4 skins/Box/badge.svg fill=red",
             "listed more than once: skins/Box/a.png"),
            ("skins/Box/a.gif 4x4 skins/Box/badge.svg fill=red delay=soon", "delay 'soon' is not hundredths of a second"),
            ("skins/Box/a.gif 4x4 skins/Box/badge.svg fill=red matte=black", "matte 'black' is not #rrggbb"),
            ("skins/Box/a.png 4x4 skins/Box/broken.svg", "librsvg:"),
        ]
        for line, said in cases:
            with self.subTest(line=line):
                self.write("skins/pictures.list", line + "\n")
                r = run(root=self.root)
                self.assertNotEqual(r.returncode, 0)
                self.assertIn(said, r.stderr)
                self.assertNotIn("Traceback", r.stderr)
                self.assertFalse(os.path.exists(self.path("skins/Box/a.png")))
                self.assertFalse(os.path.exists(self.path("skins/Box/a.gif")))


class Repository(unittest.TestCase):
    def test_committed_pictures_are_their_sources(self):
        r = subprocess.run([RENDER, "--check"], capture_output=True, text=True, timeout=300)
        self.assertEqual(r.returncode, 0, r.stderr)


if __name__ == "__main__":
    home = tempfile.mkdtemp(prefix="render-pictures-home-")
    for var, sub in (("HOME", ""), ("XDG_CACHE_HOME", "cache"), ("XDG_CONFIG_HOME", "config"),
                     ("XDG_DATA_HOME", "data"), ("XDG_RUNTIME_DIR", "run")):
        os.makedirs(os.path.join(home, sub), mode=0o700, exist_ok=True)
        os.environ[var] = os.path.join(home, sub)
    try:
        result = unittest.main(exit=False).result
    finally:
        shutil.rmtree(home, ignore_errors=True)
    sys.exit(0 if result.wasSuccessful() else 1)
