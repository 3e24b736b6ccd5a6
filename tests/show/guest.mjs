// A Call guest: headless chromium with its fake camera and microphone opens
// the invite link, joins as "Guest" and stays until it is terminated (the
// browser is closed with it) or two minutes pass. Prints "connected" once
// joined.
//   node guest.mjs INVITE_LINK
import { chromium } from "playwright-core";

const [link] = process.argv.slice(2);
const browser = await chromium.launch({
  executablePath: process.env.TAVLIN_CHROMIUM || "/usr/bin/chromium",
  headless: true,
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream",
    "--autoplay-policy=no-user-gesture-required", "--disable-features=WebRtcHideLocalIpsWithMdns"],
});
const done = async (code) => {
  await browser.close().catch(() => {});
  process.exit(code);
};
setTimeout(() => done(0), 120000);
process.on("SIGTERM", () => done(0));
try {
  const page = await (await browser.newContext({ ignoreHTTPSErrors: true })).newPage();
  for (let tries = 0; ; ++tries) {
    try {
      await page.goto(link);
      break;
    } catch (e) {
      if (tries > 20) throw e;
      await new Promise((r) => setTimeout(r, 500));
    }
  }
  await page.waitForFunction(() => document.getElementById("camSel").options.length > 0);
  await page.fill("#name", "Guest");
  await page.click("#joinBtn");
  await page.waitForFunction(() => document.getElementById("status").textContent.trim() === "You're connected",
    null, { timeout: 30000 });
  console.log("connected");
} catch (e) {
  console.log("guest failed: " + e.message);
  await done(1);
}
