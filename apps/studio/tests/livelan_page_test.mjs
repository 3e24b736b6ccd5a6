// The LAN live page of the running program in Debian's headless chromium:
// a scripted LiveLAN output, the page's player on the embedded hls.js
// (native HLS is refused), and the video actually playing.
//   node livelan_page_test.mjs /path/to/tavlin-studio
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";

const program = process.argv[2];
const chromiumPath = process.env.TAVLIN_CHROMIUM || "/usr/bin/chromium";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let dir, child, base, browser;

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

async function until(what, check, timeoutMs) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    try {
      if (await check()) return;
    } catch {}
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
    await sleep(200);
  }
}

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), "studio-livelan-"));
  fs.mkdirSync(path.join(dir, "config", "tavlin"), { recursive: true });
  fs.mkdirSync(path.join(dir, "run"), { mode: 0o700 });
  const port = await freePort();
  fs.writeFileSync(path.join(dir, "config", "tavlin", "studio-settings.json"),
                   JSON.stringify({ remote: { enabled: true, port, password: "" } }));
  child = spawn(program, [], {
    stdio: ["ignore", "ignore", "inherit"],
    env: { ...process.env, QT_QPA_PLATFORM: "offscreen", XDG_CONFIG_HOME: path.join(dir, "config"),
           XDG_RUNTIME_DIR: path.join(dir, "run"), TAVLIN_UI_SCRIPT: "livelan;wait40;quit",
           ASAN_OPTIONS: "detect_leaks=0" },
  });
  base = "http://127.0.0.1:" + port;
  await until("a segment in the playlist", async () => {
    const r = await fetch(base + "/livelan/live.m3u8");
    return r.ok && (await r.text()).includes(".ts");
  }, 30000);
  browser = await chromium.launch({ executablePath: chromiumPath, args: ["--no-sandbox", "--autoplay-policy=no-user-gesture-required"] });
});

after(async () => {
  await browser?.close();
  child?.kill("SIGKILL");
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

test("the LiveLAN page plays the program's stream through hls.js", async () => {
  const page = await browser.newPage();
  await page.addInitScript(() => { HTMLMediaElement.prototype.canPlayType = () => ""; });
  const origins = new Set();
  page.on("request", (r) => origins.add(new URL(r.url()).origin));
  await page.goto(base + "/livelan");
  await page.waitForFunction(() => typeof window.Hls === "function", null, { timeout: 10000 });
  await page.waitForFunction(() => {
    const v = document.getElementById("v");
    return v && v.currentTime > 0.5 && v.videoWidth > 0;
  }, null, { timeout: 30000 });
  const size = await page.evaluate(() => {
    const v = document.getElementById("v");
    return [v.videoWidth, v.videoHeight];
  });
  assert.deepEqual(size, [1280, 720]);
  assert.deepEqual([...origins], [base], "no other site asked");
  await page.close();
});
