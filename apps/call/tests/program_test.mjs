// tavlin-call end to end: the program on its own X server (Xvfb) inside a
// private network namespace, in Local mode; a headless chromium guest opens
// the invite link the window put on the clipboard; the guest's card turns
// live with a picture and a level; Record then Stop gives a playable MP4
// and "Recording saved".
//   node program_test.mjs TAVLIN_CALL
// Exit 77: skipped (no namespace). Clicks go to fixed places of the
// 1400 × 880 window at the screen's top left (no window manager).
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { enterNetworkNamespace } from "../core/tests/browser/netns.mjs";

const [program] = process.argv.slice(2);
const chromiumPath = process.env.TAVLIN_CHROMIUM || "/usr/bin/chromium";
const ADDR = "10.213.9.1";
if (!program) {
  console.error("usage: node program_test.mjs TAVLIN_CALL");
  process.exit(2);
}
enterNetworkNamespace(ADDR);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const cleanups = [];
const work = fs.mkdtempSync(path.join(os.tmpdir(), "call-program-"));

async function waitFor(what, check, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const got = await check();
    if (got) return got;
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
    await sleep(250);
  }
}

// Places in the window (card 1 is at the top left of the card grid).
const at = {
  copyLink: [415, 311],
  record: [590, 397],
  picture: "300x150+380+110", // inside card 1's picture box
  level: "70x2+628+339", // card 1's level bar
  border: "2x40+344+180", // card 1's left border
};

// ---- an X server and the program ------------------------------------------------

const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"], {
  stdio: ["ignore", "ignore", "inherit", "pipe"],
});
cleanups.push(() => xvfb.kill());
const display = ":" + (await new Promise((resolve, reject) => {
  let text = "";
  xvfb.stdio[3].on("data", (d) => {
    text += d;
    if (text.includes("\n")) resolve(text.trim());
  });
  xvfb.once("exit", () => reject(new Error("Xvfb ended")));
}));
const env = {
  ...process.env,
  DISPLAY: display,
  QT_QPA_PLATFORM: "xcb",
  XDG_CONFIG_HOME: path.join(work, "config"),
  XDG_RUNTIME_DIR: work,
  TAVLIN_TEST_NO_STUN: "1",
  // Xlib keeps per-display buffers; libxkbcommon-x11 reads unterminated strings.
  ASAN_OPTIONS: "detect_leaks=0:strict_string_checks=0",
};
const x = (cmd, ...args) => execFileSync(cmd, args, { env, encoding: "utf8" });

// Settings: no waiting room, recordings in the work folder.
const record = path.join(work, "rec");
const settingsFile = path.join(work, "config", "tavlin", "call-settings.json");
fs.mkdirSync(path.dirname(settingsFile), { recursive: true });
const token = (i) => (i.toString(16) + "0123456789abcdef").slice(0, 16);
const settings = {
  mode: "Local", port: 8443, relay_url: "", room: "e2eroom00001", secret: "0123456789abcdef0123456789abcdef",
  tokens: [0, 1, 2, 3, 4, 5, 6, 7].map(token), turn_url: "", turn_user: "", turn_pass: "",
  srt_enabled: true, srt_base_port: 9001, return_source: "TestPattern", microphone: null,
  volumes: Array(8).fill(1), slot_settings: Array(8).fill({ feed: "Shared", hears_show: true, quality: "Standard", name: "" }),
  waiting_room: false, full_hd: false, record_dir: record,
};
fs.writeFileSync(settingsFile, JSON.stringify(settings, null, 2), { mode: 0o600 });

let log = "";
const app = spawn(program, [], { env, stdio: ["ignore", "pipe", "pipe"] });
for (const s of [app.stdout, app.stderr]) s.on("data", (d) => { log += d; });
let appCode = null;
const appExited = new Promise((resolve) => app.once("exit", (code) => { appCode = code; resolve(code); }));
cleanups.push(() => { if (appCode === null) app.kill("SIGKILL"); });
// However the script ends, the program does not outlive it.
process.on("exit", () => { if (appCode === null) app.kill("SIGKILL"); });

function shot(name) {
  const file = path.join(work, name + ".png");
  x("import", "-window", "root", file);
  return file;
}
// The mean lightness (0..1) of a region of a screenshot.
const mean = (file, region) => Number(x("convert", file, "-crop", region, "-colorspace", "Gray", "-format", "%[fx:mean]", "info:"));
// The average colour of a region as [r, g, b] (0..255).
function colour(file, region) {
  const out = x("convert", file, "-crop", region, "-resize", "1x1!", "-format", "%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]", "info:");
  return out.trim().split(" ").map(Number);
}
const click = async ([px, py]) => {
  x("xdotool", "mousemove", String(px), String(py));
  await sleep(150);
  x("xdotool", "mousedown", "1");
  await sleep(80);
  x("xdotool", "mouseup", "1");
};

async function run() {
  // Networking starts in Local mode: the hub answers on the LAN address.
  await waitFor("the hub on " + ADDR, async () => {
    try {
      return x("curl", "-sk", "-o", "/dev/null", "-w", "%{http_code}", `https://${ADDR}:8443/`) === "200";
    } catch {
      return false;
    }
  }, 30000);
  await waitFor("the window", async () => {
    try {
      return x("xdotool", "search", "--name", "^Tavlin \\(Call\\)$").trim().length > 0;
    } catch {
      return false;
    }
  }, 30000);
  await sleep(1500);  // drawn
  const before = shot("free");

  await click(at.copyLink);
  const link = await waitFor("the invite link on the clipboard", async () => {
    try {
      const text = x("xclip", "-o", "-selection", "clipboard");
      return text.startsWith("https://") && text;
    } catch {
      return false;
    }
  }, 5000);
  assert.equal(link, `https://${ADDR}:8443/?r=e2eroom00001&s=0&t=${token(0)}`);
  await waitFor('the toast "Copied"', async () => /toast: Copied/.test(log), 5000);

  ({ chromium } = await import("playwright-core"));
  const browser = await chromium.launch({
    executablePath: chromiumPath, headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream",
      "--autoplay-policy=no-user-gesture-required", "--disable-features=WebRtcHideLocalIpsWithMdns"],
  });
  cleanups.push(() => browser.close());
  const context = await browser.newContext({ ignoreHTTPSErrors: true });
  const page = await context.newPage();
  try {
    await page.goto(link);
  } catch (e) {
    if (!String(e.message).includes("ERR_NETWORK_CHANGED")) throw e;
    await sleep(500);
    await page.goto(link);
  }
  await page.waitForFunction(() => document.getElementById("camSel").options.length > 0);
  await page.fill("#name", "Ana");
  await page.click("#joinBtn");
  await page.waitForFunction(() => document.getElementById("status").textContent.trim() === "You're connected",
    null, { timeout: 30000 });

  // The card: red border (live), the guest's moving picture, a level.
  await waitFor("the card to turn live", async () => {
    const file = shot("live");
    const [r, g, b] = colour(file, at.border);
    return r > 180 && g < 90 && b < 100 && file;
  }, 30000);
  const placeholder = mean(before, at.picture).toFixed(3);
  const picture = await waitFor("the guest's picture in the box", async () => {
    const m = mean(shot("picture"), at.picture);
    return m.toFixed(3) !== placeholder && m;
  }, 15000);
  await waitFor("the picture to move", async () => mean(shot("later"), at.picture).toFixed(4) !== picture.toFixed(4));
  // The bar fills with the guest's sound (the fake microphone beeps): its
  // blue share rises and falls.
  const blues = [];
  await waitFor("the card's level bar to move", async () => {
    const [r, , b] = colour(shot("level"), at.level);
    blues.push(b - r);
    return Math.max(...blues) - Math.min(...blues) > 30;
  }, 20000);

  // Record, then stop: a playable MP4 and "Recording saved".
  await click(at.record);
  await waitFor("the recording to start", async () => fs.existsSync(record) && fs.readdirSync(record).length === 1,
    10000);
  await sleep(3000);
  await click(at.record);
  await waitFor("Recording saved", async () => /toast: Recording saved/.test(log), 20000);
  const files = fs.readdirSync(record);
  assert.equal(files.length, 1);
  assert.match(files[0], /_guest1_Ana\.mp4$/);
  const info = x("gst-discoverer-1.0", path.join(record, files[0]));
  const m = /Duration: (\d+):(\d\d):(\d\d\.\d+)/.exec(info);
  assert.ok(m, info);
  const seconds = Number(m[1]) * 3600 + Number(m[2]) * 60 + Number(m[3]);
  console.log(`recorded ${seconds} s of the guest`);
  assert.ok(seconds > 1 && seconds < 15, `recorded ${seconds} s`);
  assert.match(info, /H\.264/);
  shot("done");
}

let chromium;
let failed = false;
try {
  await run();
} catch (e) {
  failed = true;
  console.error(e);
  console.error("--- tavlin-call output ---\n" + log.slice(-6000));
  console.error("screenshots in " + work);
} finally {
  for (const c of cleanups.reverse()) {
    try {
      await c();
    } catch {}
  }
}
if (appCode === null) {
  app.kill("SIGTERM");
  await Promise.race([appExited, sleep(20000)]);
}
process.exit(failed ? 1 : 0);
