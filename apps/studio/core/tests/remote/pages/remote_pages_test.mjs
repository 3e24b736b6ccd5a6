// Page tests of the remote-control pages: the server with a still engine
// (page_host) on 127.0.0.1, the pages in Debian's headless chromium
// (playwright-core).
//   node remote_pages_test.mjs /path/to/studio_remote_page_host
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { chromium } from "playwright-core";

const hostPath = process.argv[2];
const chromiumPath = process.env.TAVLIN_CHROMIUM || "/usr/bin/chromium";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let host, lines, base, browser, lanDir;
const waiting = [];
const inbox = [];

function nextLine(timeoutMs = 5000) {
  if (inbox.length) return Promise.resolve(inbox.shift());
  return new Promise((resolve, reject) => {
    const t = setTimeout(() => reject(new Error("host said nothing")), timeoutMs);
    waiting.push((l) => { clearTimeout(t); resolve(l); });
  });
}

async function ask(cmd) {
  host.stdin.write(cmd + "\n");
  const out = [];
  for (;;) {
    const l = await nextLine();
    if (l === "end") return out;
    out.push(l);
  }
}

before(async () => {
  lanDir = fs.mkdtempSync(path.join(os.tmpdir(), "studio-pages-"));
  fs.writeFileSync(path.join(lanDir, "live.m3u8"), "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n");
  host = spawn(hostPath, [lanDir], { stdio: ["pipe", "pipe", "inherit"] });
  lines = readline.createInterface({ input: host.stdout });
  lines.on("line", (l) => {
    const w = waiting.shift();
    if (w) w(l); else inbox.push(l);
  });
  const first = await nextLine(10000);
  assert.match(first, /^port \d+$/);
  base = "http://127.0.0.1:" + first.split(" ")[1];
  browser = await chromium.launch({ executablePath: chromiumPath, args: ["--no-sandbox"] });
});

after(async () => {
  await browser?.close();
  host?.stdin.write("quit\n");
  fs.rmSync(lanDir, { recursive: true, force: true });
});

test("the controller shows the inputs and sends its calls with the key", async () => {
  const page = await browser.newPage();
  await page.goto(base + "/?key=s3cret");
  await page.waitForSelector("#inputs .tile");
  const names = await page.$$eval("#inputs .tile .n", (e) => e.map((x) => x.textContent));
  assert.deepEqual(names, ["1 · Test pattern", "2 · <b>Colour</b>"]);  // names are text, not markup
  assert.equal(await page.$$eval("#inputs .tile b", (e) => e.length), 0);
  const classes = await page.$$eval("#inputs .tile", (e) => e.map((x) => x.className));
  assert.deepEqual(classes, ["tile live", "tile prev"]);
  // Overlay slot 2 holds input 2: its second tile's button "2" is on.
  const on = await page.$$eval("#inputs .tile:nth-child(2) button.on", (e) => e.map((x) => x.textContent));
  assert.deepEqual(on, ["2"]);
  assert.deepEqual(await page.$$eval("#stingers button", (e) => e.map((x) => x.textContent)), ["S3"]);
  assert.ok(await page.$eval("#pgm", (img) => img.naturalWidth === 640 || new Promise((r) => img.onload = () => r(img.naturalWidth === 640))));
  await ask("actions");  // nothing queued before the clicks
  await page.click("#b-cut");
  await page.click("#inputs .tile:nth-child(2) button:has-text('Preview')");
  await page.click("#inputs .tile:nth-child(1) button:has-text('Live')");
  await page.click("#inputs .tile:nth-child(1) button:has-text('3')");
  await page.click("#stingers button");
  await sleep(300);
  assert.deepEqual(await ask("actions"), ["Cut 0 0", "Preview 2 0", "QuickPlay 1 0", "OverlayToggle 3 1", "Stinger 3 0"]);
  await page.close();
});

test("without the key the controller shows only its buttons", async () => {
  const page = await browser.newPage();
  await page.goto(base + "/");
  await sleep(1500);
  assert.equal(await page.$$eval("#inputs .tile", (e) => e.length), 0);
  await page.click("#b-cut");
  await sleep(300);
  assert.deepEqual(await ask("actions"), []);
  await page.close();
});

test("a telestrator stroke reaches the engine", async () => {
  const page = await browser.newPage({ viewport: { width: 1000, height: 800 } });
  await page.goto(base + "/telestrator?key=s3cret");
  await page.waitForFunction(() => document.getElementById("pgm").naturalWidth === 640);
  const box = await page.$eval("#c", (c) => { const r = c.getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height }; });
  assert.ok(box.h > 100, JSON.stringify(box));
  await page.mouse.move(box.x + box.w * 0.2, box.y + box.h * 0.5);
  await page.mouse.down();
  for (let i = 1; i <= 10; i++) await page.mouse.move(box.x + box.w * (0.2 + i * 0.05), box.y + box.h * 0.5);
  await page.mouse.up();
  await sleep(500);
  const strokes = await ask("strokes");
  assert.equal(strokes.length, 1);
  const [, r, g, b, a, n] = strokes[0].split(" ").map(Number);
  assert.deepEqual([r, g, b, a], [224, 48, 58, 255]);
  assert.ok(n >= 10, strokes[0]);
  await page.click("#clear");
  await sleep(300);
  assert.deepEqual(await ask("strokes"), []);
  await page.close();
});

test("the LAN player falls back to the embedded hls.js", async () => {
  const page = await browser.newPage();
  await page.addInitScript(() => { HTMLMediaElement.prototype.canPlayType = () => ""; });
  const asked = [], origins = new Set();
  page.on("request", (r) => {
    const u = new URL(r.url());
    asked.push(u.pathname);
    origins.add(u.origin);
  });
  await page.goto(base + "/livelan?key=s3cret");
  await page.waitForFunction(() => typeof window.Hls === "function", null, { timeout: 10000 });
  assert.equal(await page.evaluate(() => Hls.version), "1.5.20");
  await sleep(1000);
  assert.ok(asked.includes("/hls.min.js"), asked.join(","));
  assert.ok(asked.includes("/livelan/live.m3u8"), asked.join(","));
  assert.deepEqual([...origins], [base], "no other site asked");
  await page.close();
});
