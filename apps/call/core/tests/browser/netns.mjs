// A private network namespace for tests with WebRTC peers: WebRTC ignores
// loopback, so a veth pair on a private subnet carries the default route and
// the host candidates. The calling script runs again inside the namespace;
// where no namespace can be made it exits 77 (skipped).
import { execFileSync, spawnSync } from "node:child_process";

const SKIP = 77;

// Returns inside the namespace, with `addr`/24 on tvcall0 and the default
// route through it (the other end of the pair has no address).
export function enterNetworkNamespace(addr) {
  if (!process.env.TAVLIN_CALL_NETNS) {
    // As root a plain network namespace; otherwise (or where that is refused)
    // one inside a user namespace of our own.
    const choices = process.getuid() === 0 ? [["-n"], ["-r", "-n"]] : [["-r", "-n"]];
    const refused = [];
    const flags = choices.find((f) => {
      const probe = spawnSync("unshare", [...f, "true"], { encoding: "utf8" });
      if (!probe.error && probe.status === 0) return true;
      refused.push(`unshare ${f.join(" ")}: ` + (probe.error ? probe.error.message : probe.stderr.trim()));
      return false;
    });
    if (!flags) {
      console.log("SKIP: cannot make a network namespace here (" + refused.join("; ") + ")");
      process.exit(SKIP);
    }
    const run = spawnSync("unshare", [...flags, "--", process.execPath, ...process.argv.slice(1)], {
      stdio: "inherit",
      env: { ...process.env, TAVLIN_CALL_NETNS: "1" },
    });
    process.exit(run.status ?? 1);
  }

  try {
    const ip = (...args) => execFileSync("ip", args, { stdio: ["ignore", "ignore", "pipe"] });
    ip("link", "set", "lo", "up");
    ip("link", "add", "tvcall0", "type", "veth", "peer", "name", "tvcall1");
    // No IPv6 link-local addresses: one appearing a moment later is a network
    // change to chromium, which aborts a page load under way.
    ip("link", "set", "tvcall0", "addrgenmode", "none");
    ip("link", "set", "tvcall1", "addrgenmode", "none");
    ip("addr", "add", `${addr}/24`, "dev", "tvcall0");
    ip("link", "set", "tvcall0", "up");
    ip("link", "set", "tvcall1", "up");
    const gateway = addr.replace(/\.\d+$/, ".2");
    ip("route", "add", "default", "via", gateway, "dev", "tvcall0");
  } catch (e) {
    console.log("SKIP: cannot set up a veth pair in the namespace: " + String(e.stderr || e.message).trim());
    process.exit(SKIP);
  }
}
