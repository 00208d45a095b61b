// Browser test of the PC monitor's phone page: Debian's chromium, driven by playwright-core,
// against the page peer (a real server on loopback whose input is recorded, not injected).
//   node pc_monitor_page.test.mjs <path of the page peer>
// Exit status: 0 passed, 1 failed, 77 skipped (no browser tooling, or the browser cannot start).
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import path from "node:path";

const SKIP = 77;
const here = path.dirname(fileURLToPath(import.meta.url));
const peerPath = process.argv[2];

let chromium;
try {
  ({ chromium } = await import(path.join(here, "node_modules", "playwright-core", "index.mjs")));
} catch (e) {
  console.log("SKIP: playwright-core is not installed (run ./tesk.sh, which runs npm install in testing/browser)");
  process.exit(SKIP);
}
const browserPath = ["/usr/bin/chromium", "/usr/bin/chromium-browser"].find((p) => existsSync(p));
if (!browserPath) {
  console.log("SKIP: no chromium found at /usr/bin/chromium");
  process.exit(SKIP);
}

let failures = 0;
function check(ok, what) {
  if (ok) console.log("ok   " + what);
  else { failures++; console.log("FAIL " + what); }
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The peer: prints its page address, then the events it would inject.
const peer = spawn(peerPath, [], { stdio: ["pipe", "pipe", "inherit"] });
const injected = [];
let pageUrl = null;
createInterface({ input: peer.stdout }).on("line", (line) => {
  if (line.startsWith("URL ")) pageUrl = line.slice(4);
  else if (line.startsWith("INPUT ")) injected.push(line.slice(6));
});
for (let i = 0; i < 100 && !pageUrl; i++) await sleep(50);
if (!pageUrl) { console.log("FAIL the page peer did not start"); peer.kill(); process.exit(1); }
const origin = pageUrl.slice(0, pageUrl.indexOf("/?"));
const token = pageUrl.slice(pageUrl.indexOf("?t=") + 3);

let browser;
try {
  browser = await chromium.launch({ executablePath: browserPath, args: ["--no-sandbox"], timeout: 30000 });
} catch (e) {
  console.log("SKIP: chromium cannot start: " + String(e.message).split("\n")[0]);
  peer.stdin.end();
  process.exit(SKIP);
}

const posts = [];  // {path, body} of every POST the page makes
try {
  const context = await browser.newContext({ viewport: { width: 400, height: 800 }, hasTouch: true, isMobile: true });
  const page = await context.newPage();
  page.on("request", (req) => {
    if (req.method() !== "POST") return;
    const u = new URL(req.url());
    posts.push({ path: u.pathname, token: u.searchParams.get("t"), type: req.headers()["content-type"], body: req.postData() });
  });
  const cdp = await context.newCDPSession(page);
  const touch = (type, points) => cdp.send("Input.dispatchTouchEvent", {
    type, touchPoints: points.map(([x, y], id) => ({ x, y, id })) });
  const tap = async (x, y) => { await touch("touchStart", [[x, y]]); await sleep(30); await touch("touchEnd", []); };
  const text = (sel) => page.$eval(sel, (e) => e.textContent);
  const hasClass = (sel, c) => page.$eval(sel, (e, c) => e.classList.contains(c), c);
  const serverState = () => page.evaluate((t) => fetch("/state?t=" + t).then((r) => r.json()), token);
  const waitFor = async (pred, ms = 3000) => {
    const end = Date.now() + ms;
    while (Date.now() < end) { if (await pred()) return true; await sleep(25); }
    return false;
  };
  const inputs = () => posts.filter((p) => p.path === "/input").map((p) => p.body);
  const takeInputs = async (n, ms = 2000) => {
    await waitFor(() => inputs().length >= n, ms);
    await sleep(60);
    const got = inputs();
    for (let i = posts.length - 1; i >= 0; i--) if (posts[i].path === "/input") posts.splice(i, 1);
    return got.map((b) => JSON.parse(b));
  };
  const same = (got, want) => {
    if (Object.keys(got).join(",") !== Object.keys(want).join(",")) return false;
    return Object.keys(want).every((k) => typeof want[k] === "number" ? Math.abs(got[k] - want[k]) < 1e-3 : got[k] === want[k]);
  };
  const expectInputs = async (want, what) => {
    const got = await takeInputs(want.length);
    const ok = got.length === want.length && want.every((w, i) => same(got[i], w));
    check(ok, what + (ok ? "" : "  got " + JSON.stringify(got)));
  };

  // Without the token the page is refused.
  const refused = await context.request.get(origin + "/");
  check(refused.status() === 403 && (await refused.body()).length === 0, "the page without the token is refused (403)");

  // The MJPEG image never finishes loading, so the load event never comes.
  const loaded = await page.goto(pageUrl, { waitUntil: "domcontentloaded" });
  check(loaded.status() === 200, "the page loads with the token");
  check((await page.title()) === "Tesk Remote Monitor \u2022 Monitor 1 (Utama) \u2022 1920\u00d71080", "the title names the monitor");
  check((await page.$eval("html", (e) => e.lang)) === "id", "the page language is id");
  check(await waitFor(() => page.$eval("#screen", (e) => e.naturalWidth === 320 && e.naturalHeight === 180), 5000),
        "the image shows the MJPEG stream");
  check(await waitFor(async () => (await text("#fabLbl")) === "Trackpad"), "the poll takes the PC's mode (trackpad)");
  check(await hasClass("#mPad", "on"), "the trackpad button is marked");
  check((await text("#fsPrompt")).includes("Ketuk untuk Layar Penuh"), "the full-screen prompt shows");

  // The menu changes mode, rotation and fit through /state.
  await page.click("#fab");
  check(await hasClass("#drawer", "open"), "the menu button opens the drawer");
  await page.click("#mTouch");
  check(await waitFor(async () => (await serverState()).mode === 2), "Sentuh posts {\"mode\":2} and the server takes it");
  await page.click("#btnRot");
  check((await text("#btnRot")) === "Putar 90\u00b0", "the rotation button reads Putar 90\u00b0");
  check(await waitFor(async () => (await serverState()).rot === 1), "the rotation reaches the server");
  const statePosts = posts.filter((p) => p.path === "/state").map((p) => p.body);
  check(JSON.stringify(statePosts) === JSON.stringify(['{"mode":2}', '{"rot":1}']), "state bodies: " + statePosts.join(" "));
  check(posts.every((p) => p.token === token && p.type === "application/json"), "posts carry the token and the JSON type");
  await page.click("#btnFit");
  check((await text("#btnFit")) === "Penuh" && (await page.$eval("#screen", (e) => e.style.objectFit)) === "cover",
        "the fit button switches to cover (Penuh)");
  await page.click("#fab");
  posts.length = 0;

  // Direct touch, cover fit: the picture (16:9) overflows the 400x800 box sideways.
  await tap(100, 400);
  await expectInputs([{ kind: "click", x: (100 + 511.111) / 1422.222, y: 0.5 }], "a short tap clicks at the cover-mapped point");
  check(await waitFor(() => injected.includes("left down") && injected.includes("left up")), "the server injected the click");

  await touch("touchStart", [[200, 400]]);
  await sleep(400);
  await touch("touchMove", [[260, 400]]);
  await sleep(30);
  await touch("touchEnd", []);
  await expectInputs([{ kind: "down", x: 0.5, y: 0.5 }, { kind: "move", x: (260 + 511.111) / 1422.222, y: 0.5 },
                      { kind: "up", x: (260 + 511.111) / 1422.222, y: 0.5 }], "a long press drags: down, move, up");

  await touch("touchStart", [[200, 400]]);
  await sleep(400);
  await touch("touchStart", [[200, 400], [240, 420]]);
  await sleep(30);
  await touch("touchEnd", []);
  await expectInputs([{ kind: "down", x: 0.5, y: 0.5 }, { kind: "up", x: 0.5, y: 0.5 }, { kind: "rclick_cur" }],
                     "a second finger ends the drag (up), the two-finger tap right-clicks");

  await touch("touchStart", [[200, 400]]);
  await sleep(400);
  await touch("touchCancel", []);
  await expectInputs([{ kind: "down", x: 0.5, y: 0.5 }, { kind: "up", x: 0.5, y: 0.5 }], "a cancelled drag lets go (up)");

  await touch("touchStart", [[150, 300], [250, 300]]);
  await sleep(30);
  await touch("touchMove", [[150, 350], [250, 350]]);
  await sleep(30);
  await touch("touchEnd", []);
  await expectInputs([{ kind: "scroll_cur", delta: 1 }], "two fingers moved down scroll one step");

  // Back to contain: the letter-boxed picture is 400x225, 287.5 px from the top.
  await page.click("#fab");
  await page.click("#btnFit");
  await page.click("#btnFit");
  check((await text("#btnFit")) === "Fit", "the fit cycles back to Fit");
  await page.click("#fab");
  await tap(100, 400);
  await expectInputs([{ kind: "click", x: 0.25, y: 0.5 }], "contain maps into the letter box");

  // Trackpad.
  await page.click("#fab");
  await page.click("#mPad");
  await page.click("#fab");
  await touch("touchStart", [[200, 400]]);
  await sleep(30);
  await touch("touchMove", [[210, 400]]);
  await sleep(30);
  await touch("touchMove", [[220, 410]]);
  await sleep(30);
  await touch("touchEnd", []);
  await tap(50, 50);
  await expectInputs([{ kind: "move_rel", dx: 16, dy: 0 }, { kind: "move_rel", dx: 16, dy: 16 }, { kind: "lclick_cur" }],
                     "trackpad moves relative and a short tap left-clicks");

  // Keyboard box and keys.
  await page.click("#fab");
  await page.click("#btnKb");
  check(await hasClass("#kbBox", "open"), "the keyboard box opens");
  await page.fill("#kbInput", "halo");
  await page.click("#kbSend");
  await page.fill("#kbInput", "x");
  await page.press("#kbInput", "Enter");
  await page.click("#kbSend");  // empty: nothing
  await page.click('.k[data-k="ctrl_c"]');
  await expectInputs([{ kind: "text", text: "halo" }, { kind: "text", text: "x" }, { kind: "key", key: "ctrl_c" }],
                     "text, Enter and a key button post their bodies");
  await page.click("#kbClose");

  // Drag hold and the phone's own view-only.
  await page.click("#fab");
  await page.click("#btnDrag");
  check((await text("#btnDrag")) === "Drag: ON" && (await hasClass("#btnDrag", "warn")), "Drag: ON");
  await page.click("#mView");
  check((await text("#fabLbl")) === "Hanya Lihat", "Lihat shows view-only");
  check((await text("#modeHint")) === "Mode Hanya Lihat aktif \u2014 sentuhan tidak mengklik PC.", "the view-only hint");
  await page.click("#fab");
  await tap(100, 400);
  await expectInputs([{ kind: "ldown_cur" }, { kind: "lup_cur" }], "Lihat lets go of the held button and stops input");

  // Lihat right after a mode of the page's own: the polls that then carry that mode keep view-only.
  const nextPoll = () =>
    page.waitForResponse((r) => new URL(r.url()).pathname === "/state" && r.request().method() === "GET");
  await page.click("#fab");
  await page.click("#mTouch");
  await page.click("#mView");
  await nextPoll();
  await nextPoll();
  check((await text("#fabLbl")) === "Hanya Lihat" && (await text("#modeHint")).startsWith("Mode Hanya Lihat"),
        "Sentuh then Lihat: the polls after keep view-only");
  await page.click("#fab");
  await takeInputs(0);
  await tap(100, 400);
  await nextPoll();
  check(inputs().length === 0, "Sentuh then Lihat: a tap posts nothing  got " + JSON.stringify(inputs()));

  // Lihat in the middle of a direct-touch long press lets go of its button too.
  await page.click("#fab");
  await page.click("#mTouch");
  await page.click("#fab");
  await touch("touchStart", [[200, 400]]);
  await sleep(400);
  await page.click("#fab");
  await page.click("#mView");
  await touch("touchEnd", []);
  await page.click("#fab");
  await expectInputs([{ kind: "down", x: 0.5, y: 0.5 }, { kind: "lup_cur" }], "Lihat during a long press lets go (lup_cur)");

  // The PC locks the phone to view-only.
  await page.click("#fab");
  await page.click("#mPad");
  await page.click("#fab");
  peer.stdin.write("mode 0\n");
  check(await waitFor(async () => (await text("#modeHint")) === "Dikunci \"Hanya Lihat\" dari panel PC (anti kepencet).", 3000),
        "the PC's view-only lock shows at the next poll");
  posts.length = 0;
  await tap(100, 400);
  await page.click("#fab");
  await page.click("#mTouch");
  await sleep(200);
  check(posts.length === 0, "locked: taps and the mode buttons post nothing");
  peer.stdin.write("mode 1\n");
  check(await waitFor(async () => (await text("#fabLbl")) === "Trackpad", 3000), "unlocked: the phone follows the PC's mode");

  // Before the first frame shows, the monitor's size stands in for the picture's, turned with
  // the rotation (the server rotates at 90 degrees now): 1080x1920 letter-boxed in 400x800.
  peer.stdin.write("pause\n");
  peer.stdin.write("mode 2\n");
  await sleep(300);
  const fresh = await context.newPage();
  fresh.on("request", (req) => {
    if (req.method() === "POST") posts.push({ path: new URL(req.url()).pathname, body: req.postData() });
  });
  await fresh.goto(pageUrl, { waitUntil: "domcontentloaded" });
  const fcdp = await context.newCDPSession(fresh);
  check(await waitFor(async () => (await fresh.$eval("#fabLbl", (e) => e.textContent)) === "Sentuh", 3000), "a fresh page takes direct touch");
  check((await fresh.$eval("#screen", (e) => e.naturalWidth)) === 0, "no frame has shown yet");
  posts.length = 0;
  await fcdp.send("Input.dispatchTouchEvent", { type: "touchStart", touchPoints: [{ x: 100, y: 100, id: 0 }] });
  await sleep(30);
  await fcdp.send("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [] });
  await expectInputs([{ kind: "click", x: 0.25, y: (100 - 44.444) / 711.111 }], "the fallback size follows the rotation");
  peer.stdin.write("resume\n");
} catch (e) {
  failures++;
  console.log("FAIL " + (e && e.stack ? e.stack : e));
} finally {
  await browser.close();
  peer.stdin.end();
}
console.log(failures === 0 ? "all passed" : failures + " failed");
process.exit(failures === 0 ? 0 : 1);
