// Page tests of the overlay server: the real server (page_server) on
// 127.0.0.1 and Debian's chromium driven by playwright-core.
//   node pages_test.mjs /path/to/social_page_server
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import readline from "node:readline";
import { chromium } from "playwright-core";

const serverPath = process.argv[2];
const chromiumPath = process.env.TAVLIN_CHROMIUM || "/usr/bin/chromium";

let server;
let lines;
let base;
let key;
let browser;

// One command line to the server, one answer line back.
const pending = [];
function command(obj) {
  return new Promise((resolve) => {
    pending.push(resolve);
    server.stdin.write(JSON.stringify(obj) + "\n");
  });
}

async function push(author, text, platform = "Twitch") {
  const id = await command({ cmd: "push", platform, author, text });
  assert.match(id, /^\d+$/, "comment stored");
  return Number(id);
}

async function action(op, id = 0) {
  const r = await fetch(`${base}/api/action?key=${key}`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ op, id }),
  });
  assert.equal(r.status, 204, `action ${op}`);
}

async function feed() {
  const r = await fetch(`${base}/api/feed?key=${key}`);
  assert.equal(r.status, 200);
  return r.json();
}

before(async () => {
  assert.ok(serverPath, "usage: node pages_test.mjs SERVER");
  server = spawn(serverPath, [], { stdio: ["pipe", "pipe", "inherit"] });
  lines = readline.createInterface({ input: server.stdout });
  const first = await new Promise((resolve) => lines.once("line", resolve));
  const [port, k] = first.trim().split(" ");
  base = `http://127.0.0.1:${port}`;
  key = k;
  lines.on("line", (line) => pending.shift()?.(line.trim()));

  const args = [
    "--headless", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
    "--disable-sync", "--no-first-run", "--disable-default-apps", "--disable-extensions",
  ];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  // playwright makes a fresh temporary profile for each launch.
  browser = await chromium.launch({ executablePath: chromiumPath, args, headless: true });
});

after(async () => {
  await browser?.close();
  server?.stdin.end();
  server?.kill();
});

async function overlay(path = "/overlay") {
  const page = await browser.newPage({ viewport: { width: 1280, height: 720 } });
  await page.goto(base + path);
  return page;
}

test("lower third shows the on-air comment and fades out when hidden", async () => {
  const id = await push("Ana Maria", "Hello from the chat");
  await action("air", id);
  const page = await overlay();
  await page.waitForSelector("#card.in");
  assert.equal(await page.textContent("#card .name"), "Ana Maria");
  assert.equal(await page.textContent("#card .text"), "Hello from the chat");
  assert.equal(await page.textContent("#card .tag"), "Twitch");
  assert.equal(await page.textContent("#card .pic"), "AM");
  assert.equal(await page.getAttribute("#anchor", "class"), "lower-third bottom left");
  assert.equal(await page.$eval("#anchor", (e) => e.style.getPropertyValue("--accent")), "rgb(145, 70, 255)");
  // 6vw from the left, 9vh above the bottom edge.
  const box = await page.locator("#anchor").boundingBox();
  assert.ok(Math.abs(box.x - 76.8) < 1, `left edge ${box.x}`);
  assert.ok(Math.abs(box.y + box.height - (720 - 64.8)) < 1, `bottom edge ${box.y + box.height}`);
  assert.equal(await page.isVisible("#ticker"), false);

  await action("hide");
  await page.waitForSelector("#card:not(.in)");
  await page.close();
});

test("comment markup is shown as text, never run", async () => {
  const id = await push("<b>Bob</b>", '<img src=x onerror="window.__xss=1">');
  await action("air", id);
  const page = await overlay();
  await page.waitForSelector("#card.in");
  assert.equal(await page.textContent("#card .name"), "<b>Bob</b>");
  assert.equal(await page.textContent("#card .text"), '<img src=x onerror="window.__xss=1">');
  assert.equal(await page.locator("#card img").count(), 0);
  assert.equal(await page.locator("#card b").count(), 0);

  const mod = await browser.newPage();
  await mod.goto(`${base}/moderate?key=${key}`);
  await mod.waitForSelector("#air .row");
  assert.equal(await mod.textContent("#air .row .text"), '<img src=x onerror="window.__xss=1">');
  assert.equal(await mod.locator("main .text img").count(), 0);
  await page.waitForTimeout(300);
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  assert.equal(await mod.evaluate(() => window.__xss), undefined);
  await action("hide");
  await page.close();
  await mod.close();
});

test("address parameters choose a bubble at the top right and a red accent", async () => {
  const id = await push("Carla", "Bubble text", "YouTube");
  await action("air", id);
  const page = await overlay("/overlay?style=bubble&position=top-right&accent=%23ff0000&platform=0");
  await page.waitForSelector("#card.in");
  assert.equal(await page.getAttribute("#anchor", "class"), "bubble top right noplatform");
  assert.equal(await page.$eval("#anchor", (e) => e.style.getPropertyValue("--accent")), "rgb(255, 0, 0)");
  assert.equal(await page.$eval("#card", (e) => getComputedStyle(e).flexDirection), "row-reverse");
  assert.equal(await page.isVisible("#card .tag"), false);
  const box = await page.locator("#anchor").boundingBox();
  assert.ok(Math.abs(box.x + box.width - (1280 - 76.8)) < 1, `right edge ${box.x + box.width}`);
  assert.ok(Math.abs(box.y - 64.8) < 1, `top edge ${box.y}`);
  await action("hide");
  await page.close();
});

test("ticker crawls the on-air comment and the approved queue", async () => {
  assert.equal(await command({ cmd: "style", style: { kind: "Ticker", position: "TopCenter" } }), "ok");
  const first = await push("Dora", "First in line");
  const second = await push("Emil", "Second in line");
  await action("approve", first);
  await action("approve", second);
  await action("air", first);
  const page = await overlay();
  await page.waitForSelector("#ticker.on .item");
  assert.deepEqual(await page.$$eval("#crawl .item .name", (els) => els.map((e) => e.textContent)), ["Dora", "Emil"]);
  assert.deepEqual(await page.$$eval("#crawl .item .text", (els) => els.map((e) => e.textContent)),
    ["First in line", "Second in line"]);
  assert.match(await page.getAttribute("#ticker", "class"), /\btop\b/);
  assert.equal(await page.isVisible("#anchor"), false);
  const x = () => page.$eval("#crawl", (e) => new DOMMatrix(getComputedStyle(e).transform).m41);
  const x1 = await x();
  await page.waitForTimeout(400);
  const x2 = await x();
  assert.ok(x2 < x1, `crawl moves left (${x1} -> ${x2})`);

  await action("hide");
  await action("unqueue", second);
  await page.waitForSelector("#ticker:not(.on)");
  assert.equal(await command({ cmd: "style", style: {} }), "ok");
  await page.close();
});

test("poll overlay shows the results and the closed state", async () => {
  assert.equal(await command({
    cmd: "poll",
    poll: { question: "Cats or dogs?", options: [{ label: "Cats", keywords: "cats, 1" }, { label: "Dogs", keywords: "dogs, 2" }] },
  }), "ok");
  await action("poll_open");
  await action("poll_show");
  await push("Voter A", "cats");
  await push("Voter B", "I say CATS!");
  await push("Voter C", "2");
  const page = await overlay("/overlay/poll");
  await page.waitForSelector("#panel.on");
  assert.equal(await page.textContent("#question"), "Cats or dogs?");
  assert.deepEqual(await page.$$eval(".option .label", (els) => els.map((e) => e.textContent)), ["Cats", "Dogs"]);
  assert.deepEqual(await page.$$eval(".option .hint", (els) => els.map((e) => e.textContent)), ["type cats", "type dogs"]);
  await page.waitForFunction(() => document.querySelector(".option .pct")?.textContent === "67%");
  assert.deepEqual(await page.$$eval(".option .pct", (els) => els.map((e) => e.textContent)), ["67%", "33%"]);
  assert.deepEqual(await page.$$eval(".option", (els) => els.map((e) => e.classList.contains("leading"))), [true, false]);
  assert.equal(await page.textContent("#total"), "3 votes");
  assert.equal(await page.textContent("#state"), "");
  assert.equal(await page.getAttribute("html", "dir"), "ltr");
  // The panel sits 5vw from the right edge in a left-to-right language.
  const box = await page.locator("#panel").boundingBox();
  assert.ok(Math.abs(box.x + box.width - (1280 - 64)) < 1, `right edge ${box.x + box.width}`);

  await action("poll_close");
  await page.waitForFunction(() => document.getElementById("state").textContent === "Voting closed");
  await action("poll_hide");
  await page.waitForSelector("#panel:not(.on)");
  await page.close();
});

test("moderation page approves and airs a comment", async () => {
  const id = await push("Greta", "Please put me on air");
  const page = await browser.newPage({ viewport: { width: 1200, height: 900 } });
  await page.goto(`${base}/moderate?key=${key}`);
  assert.equal(await page.textContent("#title"), "Tavlin (Viredo) — moderation");
  const feedRow = page.locator(`#feed .row[data-id="${id}"]`);
  await feedRow.waitFor();
  assert.equal(await feedRow.locator(".text").textContent(), "Please put me on air");

  // Cancelling the block dialog sends nothing.
  page.once("dialog", (d) => d.dismiss());
  await feedRow.locator('button[data-op="block"]').click();
  await page.waitForTimeout(200);
  assert.ok((await feed()).feed.some((c) => c.id === id), "still in the feed after a cancelled block");

  await feedRow.locator('button[data-op="approve"]').click();
  const approved = feedRow.locator('button[data-op="approve"]');
  await page.waitForFunction((sel) => document.querySelector(sel)?.textContent === "Approved",
    `#feed .row[data-id="${id}"] button[data-op="approve"]`);
  assert.equal(await approved.getAttribute("class"), "green");
  const queueRow = page.locator(`#queue .row[data-id="${id}"]`);
  await queueRow.waitFor();

  await queueRow.locator('button[data-op="air"]').click();
  await page.locator(`#air .row[data-id="${id}"]`).waitFor();
  assert.equal(await page.textContent(`#air .row[data-id="${id}"] .text`), "Please put me on air");
  assert.match(await page.getAttribute(`#feed .row[data-id="${id}"]`, "class"), /\bair\b/);
  assert.equal(await page.locator(`#queue .row[data-id="${id}"]`).count(), 0);
  assert.equal(await page.textContent("#queue .empty"), "Nothing here yet.");

  const current = await (await fetch(`${base}/api/current`)).json();
  assert.equal(current.visible, true);
  assert.equal(current.id, id);
  assert.equal(current.subline, "Please put me on air");

  await page.locator('header button[data-op="hide"]').click();
  await page.waitForFunction(() => document.querySelector("#air .empty")?.textContent === "Nothing on air");
  await page.close();
});

test("moderation page without the right key is refused", async () => {
  const page = await browser.newPage();
  const response = await page.goto(`${base}/moderate?key=wrong`);
  assert.equal(response.status(), 403);
  assert.equal((await page.textContent("body")).trim(),
    "This link is missing the access key. Copy it again from Tavlin (Viredo).");
  await page.close();
});
