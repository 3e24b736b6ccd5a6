// The pages of the running program in Debian's headless chromium: the
// controller switching the program, a telestrator stroke showing on the
// program picture, and the LAN live page playing a scripted LiveLAN output on
// the embedded hls.js (native HLS is refused).
//   node pages_test.mjs /path/to/tavlin-studio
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
                   JSON.stringify({ remote: { enabled: true, port, password: "s3cret" } }));
  child = spawn(program, [], {
    stdio: ["ignore", "ignore", "inherit"],
    env: { ...process.env, QT_QPA_PLATFORM: "offscreen", XDG_CONFIG_HOME: path.join(dir, "config"),
           XDG_RUNTIME_DIR: path.join(dir, "run"), TAVLIN_UI_SCRIPT: "livelan;wait60;quit",
           ASAN_OPTIONS: "detect_leaks=0" },
  });
  base = "http://127.0.0.1:" + port;
  await until("a segment in the playlist", async () => {
    const r = await fetch(base + "/livelan/live.m3u8?key=s3cret");
    return r.ok && (await r.text()).includes(".ts");
  }, 30000);
  browser = await chromium.launch({ executablePath: chromiumPath, args: ["--no-sandbox", "--autoplay-policy=no-user-gesture-required"] });
});

after(async () => {
  await browser?.close();
  child?.kill("SIGKILL");
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

async function state() {
  return (await fetch(base + "/api/state?key=s3cret")).json();
}

// Red pixels (the telestrator's default colour) in the program snapshot,
// counted in the page.
function redPixels(page) {
  return page.evaluate(async (url) => {
    const img = new Image();
    img.src = url;
    await img.decode();
    const c = document.createElement("canvas");
    c.width = img.width;
    c.height = img.height;
    const g = c.getContext("2d");
    g.drawImage(img, 0, 0);
    const d = g.getImageData(0, 0, c.width, c.height).data;
    let n = 0;
    for (let i = 0; i < d.length; i += 4) if (d[i] > 180 && d[i + 1] < 90 && d[i + 2] < 90) n++;
    return n;
  }, base + "/snapshot/program.jpg?key=s3cret&t=" + Date.now());
}

test("the controller shows the inputs and its Cut button switches the program", async () => {
  const page = await browser.newPage();
  await page.goto(base + "/?key=s3cret");
  await page.waitForFunction(() => document.querySelectorAll("#inputs .tile").length === 2, null, { timeout: 10000 });
  const names = await page.$$eval("#inputs .tile .n", (e) => e.map((x) => x.textContent));
  assert.deepEqual(names, ["1 · Test pattern", "2 · Colour"]);
  assert.equal((await state()).program, null);
  await page.click("#b-cut");
  await until("the cut in the state", async () => (await state()).program === 1, 3000);
  await page.waitForFunction(() => document.querySelector("#inputs .tile").classList.contains("live"), null,
                             { timeout: 5000 });
  await page.close();
});

test("a telestrator stroke shows on the program picture until cleared", async () => {
  await until("a program", async () => (await state()).program !== null, 3000);
  const page = await browser.newPage({ viewport: { width: 1000, height: 800 } });
  await page.goto(base + "/telestrator?key=s3cret");
  await page.waitForFunction(() => document.getElementById("pgm").naturalWidth === 640, null, { timeout: 10000 });
  const before = await redPixels(page);
  const box = await page.$eval("#c", (c) => { const r = c.getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height }; });
  await page.mouse.move(box.x + box.w * 0.2, box.y + box.h * 0.3);
  await page.mouse.down();
  for (let i = 1; i <= 12; i++) await page.mouse.move(box.x + box.w * (0.2 + i * 0.05), box.y + box.h * 0.3);
  await page.mouse.up();
  await until("red on the program", async () => (await redPixels(page)) > before + 500, 5000);
  await page.click("#clear");
  await until("the stroke gone", async () => (await redPixels(page)) < before + 100, 5000);
  await page.close();
});

test("the LiveLAN page plays the program's stream through hls.js", async () => {
  const page = await browser.newPage();
  await page.addInitScript(() => { HTMLMediaElement.prototype.canPlayType = () => ""; });
  const origins = new Set();
  page.on("request", (r) => origins.add(new URL(r.url()).origin));
  await page.goto(base + "/livelan?key=s3cret");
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
