/*
 * Builds the web page and the web app manifest that let a phone watch and control one monitor.
 * Both start as constant text with named placeholders, and replace_all fills in the values on a
 * fresh copy for each call, so nothing is kept between calls. In the browser, the page's script
 * shows the picture from /stream, polls /state for mode and rotation, and posts gestures, keys and
 * text to /input, with the token added to these requests. The mode reported by the PC wins: while
 * it is 0, the script's send function posts nothing.
 */
#include "tesk-app/pc_monitor/page.hpp"

#include "tesk-app/pc_monitor/monitors.hpp"

namespace tesk::app::pc_monitor {

namespace {

// Placeholders: @TITLE@ (the monitor label), @FBW@ and @FBH@ (the monitor's size, the picture's
// aspect until the first frame is decoded) and @TOKEN@ (hex digits only).
constexpr std::string_view PAGE_TEMPLATE = R"PAGE(<!doctype html>
<html lang="id">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width,initial-scale=1,maximum-scale=1,user-scalable=no,viewport-fit=cover">
<meta name="mobile-web-app-capable" content="yes">
<meta name="apple-mobile-web-app-capable" content="yes">
<meta name="theme-color" content="#000000">
<link rel="manifest" href="/manifest.json?t=@TOKEN@">
<title>Tesk Remote Monitor • @TITLE@</title>
<style>
*{touch-action:none;user-select:none;-webkit-user-select:none;-webkit-touch-callout:none;box-sizing:border-box}
html,body{margin:0;width:100dvw;height:100dvh;overflow:hidden;background:#000;color:#fff9f3;font-family:system-ui,-apple-system,"Segoe UI",Roboto,sans-serif}
#stage{position:fixed;inset:0;display:flex;align-items:center;justify-content:center;background:#000}
#screen{width:100%;height:100%;object-fit:contain;display:block}
#fsPrompt{position:fixed;bottom:18px;left:50%;transform:translateX(-50%);z-index:32;border:0;border-radius:999px;padding:10px 18px;background:rgba(153,213,249,.95);color:#151b21;font-size:13px;font-weight:800;box-shadow:0 8px 24px rgba(0,0,0,.6)}
#fsPrompt.hide{display:none}
#fab{position:fixed;top:10px;right:10px;z-index:30;display:flex;align-items:center;gap:6px;border-radius:999px;padding:6px 12px;background:rgba(14,18,23,.78);border:1px solid rgba(153,213,249,.4);color:#fff9f3;font-size:12px;font-weight:700;backdrop-filter:blur(8px);-webkit-backdrop-filter:blur(8px);transition:opacity .3s}
#fab.idle{opacity:.22}
#fab .dot{width:8px;height:8px;border-radius:50%;background:#99d5f9}
#fab.view .dot{background:#94a3b8}
#drawer{position:fixed;top:48px;right:10px;z-index:29;width:250px;padding:12px;border-radius:14px;display:none;flex-direction:column;gap:8px;background:rgba(14,18,23,.94);border:1px solid rgba(153,213,249,.35);backdrop-filter:blur(12px);-webkit-backdrop-filter:blur(12px);box-shadow:0 12px 32px rgba(0,0,0,.55)}
#drawer.open{display:flex}
.sec{font-size:10px;text-transform:uppercase;letter-spacing:.08em;color:#b1bded;font-weight:700}
.row{display:flex;flex-wrap:wrap;gap:6px}
.row button{flex:1 1 0;min-width:64px;background:rgba(255,255,255,.07);color:#fff9f3;border:1px solid rgba(177,189,237,.28);border-radius:8px;padding:7px 8px;font-size:12px;font-weight:600;text-align:center}
.row button.on{background:#99d5f9;border-color:#99d5f9;color:#151b21}
.row button.warn{background:#f59e0b;border-color:#f59e0b;color:#151b21}
.hint{font-size:11px;color:#94a3b8;line-height:1.35}
#kbBox{position:fixed;bottom:10px;left:50%;transform:translateX(-50%);width:min(94vw,460px);z-index:35;display:none;flex-direction:column;gap:8px;padding:10px;border-radius:14px;background:rgba(14,18,23,.95);border:1px solid #99d5f9}
#kbBox.open{display:flex}
.kbrow{display:flex;gap:6px;align-items:center}
.keys{display:flex;flex-wrap:wrap;gap:6px}
#kbInput{flex:1;min-width:0;padding:8px 10px;border-radius:8px;border:1px solid #2d3652;background:#151b21;color:#fff9f3;font-size:14px;user-select:text;-webkit-user-select:text;touch-action:auto}
#kbSend{padding:8px 14px;border-radius:8px;border:0;background:#99d5f9;color:#151b21;font-weight:bold}
.k,#kbClose{background:#1b222c;color:#fff9f3;border:1px solid #2d3652;border-radius:7px;padding:6px 9px;font-size:11.5px;font-weight:600}
</style>
</head>
<body>
<div id="stage"><img id="screen" src="/stream?t=@TOKEN@" alt="Tesk PC Monitor"></div>
<button id="fsPrompt">⛶ Ketuk untuk Layar Penuh</button>
<button id="fab"><span class="dot"></span><span id="fabLbl">Menu</span></button>
<div id="drawer">
<div class="sec">Mode Kontrol (Anti Kepencet)</div>
<div class="row"><button id="mView">Lihat</button><button id="mPad">Trackpad</button><button id="mTouch">Sentuh</button></div>
<div class="hint" id="modeHint">Trackpad: geser 1 jari gerakkan kursor, tap 1 jari = klik kiri, tap 2 jari = klik kanan, geser 2 jari = scroll.</div>
<div class="sec">Layar &amp; Orientasi</div>
<div class="row"><button id="btnRot">Putar 0°</button><button id="btnFs">Fullscreen</button><button id="btnFit">Fit</button></div>
<div class="sec">Aksi Remote PC</div>
<div class="row"><button id="btnDrag">Drag: OFF</button><button id="btnRc">Klik Kanan</button><button id="btnKb">Keyboard</button></div>
</div>
<div id="kbBox">
<div class="kbrow"><input id="kbInput" type="text" placeholder="Ketik teks ke PC..." autocomplete="off"><button id="kbSend">Kirim</button><button id="kbClose">×</button></div>
<div class="keys"><button class="k" data-k="esc">Esc</button><button class="k" data-k="enter">Enter</button><button class="k" data-k="backspace">⌫</button><button class="k" data-k="tab">Tab</button><button class="k" data-k="win">Win</button><button class="k" data-k="alt_tab">Alt+Tab</button><button class="k" data-k="ctrl_c">Ctrl+C</button><button class="k" data-k="ctrl_v">Ctrl+V</button><button class="k" data-k="ctrl_z">Ctrl+Z</button><button class="k" data-k="left">←</button><button class="k" data-k="up">↑</button><button class="k" data-k="down">↓</button><button class="k" data-k="right">→</button></div>
</div>
<script>
(function () {
"use strict";
var TOKEN = "@TOKEN@", FBW = @FBW@, FBH = @FBH@;
var FITS = [["contain", "Fit"], ["cover", "Penuh"], ["fill", "Stretch"]];
var ROTS = ["0°", "90°", "180°", "270°"];
var LABELS = ["Hanya Lihat", "Trackpad", "Sentuh"];
function $(id) { return document.getElementById(id); }
function withToken(p) { return p + (p.indexOf("?") < 0 ? "?" : "&") + "t=" + TOKEN; }
var img = $("screen"), fab = $("fab"), fabLbl = $("fabLbl"), drawer = $("drawer"), kbBox = $("kbBox");
var kbInput = $("kbInput"), fsPrompt = $("fsPrompt"), btnFs = $("btnFs"), btnFit = $("btnFit");
var btnRot = $("btnRot"), btnDrag = $("btnDrag"), modeHint = $("modeHint");
var pcMode = 0, localMode = 0, rotSteps = 0, fitMode = 0, dragHold = false, wakeLock = null, menuTimer = null;
var startTime = 0, startX = 0, startY = 0, lastX = 0, lastY = 0, curX = 0, curY = 0, moved = false;
var two = false, twoY = 0, twoMoved = false, directDrag = false, lpTimer = null, lastSend = 0;

function eff() { return pcMode === 0 ? 0 : localMode; }
function post(path, body) {
  try {
    fetch(withToken(path), { method: "POST", headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body) }).catch(function () {});
  } catch (e) {}
}
function send(body) { if (eff() !== 0) post("/input", body); }
// A state change of this page's own: while one is on its way, or when a poll was asked before it
// arrived, the poll's answer may not hold it yet and would undo it (view-only or a rotation the
// user had just chosen).
var statePosts = 0, stateChanges = 0;
function postState(body) {
  statePosts++; stateChanges++;
  var done = function () { statePosts--; };
  try {
    fetch(withToken("/state"), { method: "POST", headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body) }).then(done, done);
  } catch (e) { done(); }
}
function clamp01(v) { return v < 0 ? 0 : v > 1 ? 1 : (v === v ? v : 0); }

// Client pixels -> fractions of the picture as the chosen fit lays it out.
function picturePoint(cx, cy) {
  var r = img.getBoundingClientRect();
  var nw = img.naturalWidth, nh = img.naturalHeight;
  if (!nw || !nh) {
    nw = FBW; nh = FBH;
    if (rotSteps % 2 === 1) { var t = nw; nw = nh; nh = t; }
  }
  var left = r.left, top = r.top, w = r.width, h = r.height;
  var a = nw / nh, b = w / h;
  if (fitMode === 0) {
    if (a > b) { var ph = w / a; top += (h - ph) / 2; h = ph; } else { var pw = h * a; left += (w - pw) / 2; w = pw; }
  } else if (fitMode === 1) {
    if (a > b) { var cw = h * a; left += (w - cw) / 2; w = cw; } else { var ch = w / a; top += (h - ch) / 2; h = ch; }
  }
  return { x: clamp01((cx - left) / w), y: clamp01((cy - top) / h) };
}

function isFullscreen() {
  return !!(document.fullscreenElement || document.webkitFullscreenElement ||
    (window.matchMedia && window.matchMedia("(display-mode: fullscreen)").matches));
}
function keepAwake() {
  try {
    if (navigator.wakeLock && !wakeLock) {
      navigator.wakeLock.request("screen").then(function (l) {
        wakeLock = l;
        l.addEventListener("release", function () { wakeLock = null; });
      }).catch(function () {});
    }
  } catch (e) {}
}
function updateFs() {
  var fs = isFullscreen();
  fsPrompt.classList.toggle("hide", fs);
  btnFs.textContent = fs ? "Keluar Full" : "Fullscreen";
  btnFs.classList.toggle("on", fs);
}
function enterFs() {
  var done = function () { keepAwake(); updateFs(); };
  if (document.fullscreenElement || document.webkitFullscreenElement) { done(); return; }
  var el = document.documentElement;
  var req = function (opts) {
    try {
      if (el.requestFullscreen) return Promise.resolve(opts ? el.requestFullscreen(opts) : el.requestFullscreen());
      if (el.webkitRequestFullscreen) return Promise.resolve(el.webkitRequestFullscreen());
    } catch (e) { return Promise.reject(e); }
    return Promise.reject(new Error("no fullscreen"));
  };
  req({ navigationUI: "hide" }).catch(function () { return req(null); }).catch(function () {}).then(done);
}
function leaveFs() {
  try {
    if (document.exitFullscreen) document.exitFullscreen().catch(function () {});
    else if (document.webkitExitFullscreen) document.webkitExitFullscreen();
  } catch (e) {}
}
function wakeMenu() {
  fab.classList.remove("idle");
  if (menuTimer) clearTimeout(menuTimer);
  menuTimer = setTimeout(function () { if (!drawer.classList.contains("open")) fab.classList.add("idle"); }, 3000);
}
function closeDrawer() { drawer.classList.remove("open"); }

function redraw() {
  var e = eff();
  $("mView").classList.toggle("on", e === 0);
  $("mPad").classList.toggle("on", e === 1);
  $("mTouch").classList.toggle("on", e === 2);
  fab.classList.toggle("view", e === 0);
  fabLbl.textContent = LABELS[e] || LABELS[0];
  btnRot.textContent = "Putar " + ROTS[rotSteps % 4];
  btnDrag.textContent = dragHold ? "Drag: ON" : "Drag: OFF";
  btnDrag.classList.toggle("warn", dragHold);
  if (e === 0) {
    modeHint.textContent = pcMode === 0 ? "Dikunci \"Hanya Lihat\" dari panel PC (anti kepencet)."
      : "Mode Hanya Lihat aktif — sentuhan tidak mengklik PC.";
  } else if (e === 1) {
    modeHint.textContent = "Trackpad (CRD): geser 1 jari = gerakkan kursor, tap 1 jari = klik kiri, tap 2 jari = klik kanan, geser 2 jari = scroll.";
  } else {
    modeHint.textContent = "Sentuh Langsung: tap = klik titik tersebut, tahan >280ms lalu geser = drag (anti salah geser).";
  }
}

function poll() {
  var asked = stateChanges, clear = statePosts === 0;
  fetch(withToken("/state"), { cache: "no-store" }).then(function (r) { return r.json(); }).then(function (s) {
    if (!clear || asked !== stateChanges) return;
    var prev = pcMode;
    pcMode = Number(s.mode) | 0;
    if (pcMode !== prev && (pcMode === 1 || pcMode === 2)) localMode = pcMode;
    rotSteps = ((Number(s.rot) | 0) % 4 + 4) % 4;
    // The PC let go of every held button when it locked the phone out.
    if (pcMode === 0) { dragHold = false; directDrag = false; }
    redraw();
  }).catch(function () {});
}

function clearLongPress() { if (lpTimer) { clearTimeout(lpTimer); lpTimer = null; } }
function endDirectDrag() {
  if (!directDrag) return;
  var p = picturePoint(curX, curY);
  send({ kind: "up", x: p.x, y: p.y });
  directDrag = false;
}

img.addEventListener("touchstart", function (e) {
  closeDrawer();
  if (eff() === 0) return;
  e.preventDefault();
  clearLongPress();
  if (e.touches.length === 2) {
    endDirectDrag();  // a second finger ends a press-and-drag
    two = true; twoMoved = false;
    twoY = (e.touches[0].clientY + e.touches[1].clientY) / 2;
    return;
  }
  if (e.touches.length !== 1) return;
  two = false;
  var t = e.touches[0];
  startTime = Date.now();
  startX = lastX = curX = t.clientX;
  startY = lastY = curY = t.clientY;
  moved = false; directDrag = false;
  if (eff() === 2) {
    var p0 = picturePoint(startX, startY);
    lpTimer = setTimeout(function () {
      lpTimer = null;
      if (!moved && !two) { directDrag = true; send({ kind: "down", x: p0.x, y: p0.y }); }
    }, 280);
  }
}, { passive: false });

img.addEventListener("touchmove", function (e) {
  if (eff() === 0) return;
  e.preventDefault();
  if (e.touches.length === 2 && two) {
    var ny = (e.touches[0].clientY + e.touches[1].clientY) / 2;
    if (Math.abs(ny - twoY) > 18) {
      twoMoved = true;
      send({ kind: "scroll_cur", delta: ny > twoY ? 1 : -1 });
      twoY = ny;
    }
    return;
  }
  if (e.touches.length !== 1) return;
  var t = e.touches[0];
  curX = t.clientX; curY = t.clientY;
  if (Math.hypot(t.clientX - startX, t.clientY - startY) > 10) { moved = true; clearLongPress(); }
  var now = Date.now();
  if (now - lastSend < 18) return;
  lastSend = now;
  if (eff() === 1) {
    var dx = (t.clientX - lastX) * 1.6, dy = (t.clientY - lastY) * 1.6;
    lastX = t.clientX; lastY = t.clientY;
    if (Math.abs(dx) > 0.5 || Math.abs(dy) > 0.5) send({ kind: "move_rel", dx: dx, dy: dy });
  } else if (eff() === 2 && (directDrag || dragHold)) {
    var p = picturePoint(t.clientX, t.clientY);
    send({ kind: "move", x: p.x, y: p.y });
  }
}, { passive: false });

img.addEventListener("touchend", function (e) {
  clearLongPress();
  if (eff() === 0) return;
  e.preventDefault();
  if (e.touches.length > 0) return;
  if (two) { if (!twoMoved) send({ kind: "rclick_cur" }); two = false; return; }
  var dur = Date.now() - startTime;
  var t = e.changedTouches[0];
  var p = picturePoint(t.clientX, t.clientY);
  if (eff() === 1) {
    if (!moved && dur < 260) send({ kind: "lclick_cur" });
  } else if (eff() === 2) {
    if (directDrag) { send({ kind: "up", x: p.x, y: p.y }); directDrag = false; }
    else if (!moved && dur < 320) send({ kind: "click", x: p.x, y: p.y });
  }
}, { passive: false });

img.addEventListener("touchcancel", function () {
  clearLongPress();
  endDirectDrag();  // a cancelled gesture lets go of the button it pressed
  two = false;
});

img.addEventListener("error", function () {
  setTimeout(function () { img.src = withToken("/stream?r=" + Date.now()); }, 1200);
});

drawer.addEventListener("touchstart", function (e) { e.stopPropagation(); });
kbBox.addEventListener("touchstart", function (e) { e.stopPropagation(); });
fsPrompt.addEventListener("click", function (e) { e.stopPropagation(); enterFs(); wakeMenu(); });
fab.addEventListener("click", function (e) { e.stopPropagation(); drawer.classList.toggle("open"); wakeMenu(); });
$("mView").addEventListener("click", function () {
  localMode = 0;
  // Let go of the button that drag hold or a direct-touch long press still holds.
  if (dragHold || directDrag) { dragHold = false; directDrag = false; post("/input", { kind: "lup_cur" }); }
  redraw();
});
$("mPad").addEventListener("click", function () {
  if (pcMode === 0) return;
  localMode = 1; pcMode = 1; postState({ mode: 1 }); redraw();
});
$("mTouch").addEventListener("click", function () {
  if (pcMode === 0) return;
  localMode = 2; pcMode = 2; postState({ mode: 2 }); redraw();
});
btnRot.addEventListener("click", function () {
  rotSteps = (rotSteps + 1) % 4; redraw(); postState({ rot: rotSteps });
});
btnFs.addEventListener("click", function () {
  if (!isFullscreen()) enterFs(); else leaveFs();
  closeDrawer();
});
btnFit.addEventListener("click", function () {
  fitMode = (fitMode + 1) % 3;
  img.style.objectFit = FITS[fitMode][0];
  btnFit.textContent = FITS[fitMode][1];
  btnFit.classList.toggle("on", fitMode !== 0);
});
btnDrag.addEventListener("click", function () {
  if (eff() === 0) return;
  dragHold = !dragHold;
  send({ kind: dragHold ? "ldown_cur" : "lup_cur" });
  redraw();
});
$("btnRc").addEventListener("click", function () { send({ kind: "rclick_cur" }); closeDrawer(); });
$("btnKb").addEventListener("click", function () {
  closeDrawer();
  kbBox.classList.toggle("open");
  if (kbBox.classList.contains("open")) kbInput.focus();
});
$("kbClose").addEventListener("click", function () { kbBox.classList.remove("open"); });
function sendText() {
  var v = kbInput.value;
  if (!v) return;
  send({ kind: "text", text: v });
  kbInput.value = "";
}
$("kbSend").addEventListener("click", sendText);
kbInput.addEventListener("keydown", function (e) {
  if (e.key === "Enter") { e.preventDefault(); sendText(); }
});
Array.prototype.forEach.call(document.querySelectorAll(".k"), function (b) {
  b.addEventListener("click", function () { send({ kind: "key", key: b.getAttribute("data-k") }); });
});
document.addEventListener("fullscreenchange", updateFs);
document.addEventListener("webkitfullscreenchange", updateFs);
document.addEventListener("visibilitychange", function () { if (document.visibilityState === "visible") keepAwake(); });

updateFs();
wakeMenu();
poll();
setInterval(poll, 1200);
})();
</script>
</body>
</html>
)PAGE";

// Works in place and reports nothing, so a placeholder misspelt on either side simply stays in the
// text that is sent out. The pattern must not be empty: it would match at each position, and a
// non-empty replacement would make the string grow without end. An empty replacement is fine and
// just deletes the placeholder. The value is inserted as it is, with no HTML, URL or script
// escaping, so callers must pass text that fits the place where the placeholder stands.
void replace_all(std::string& s, std::string_view what, std::string_view with) {
    // The search resumes behind the inserted text, so a value that contained its own placeholder
    // would not be expanded again and the loop still ends. The step uses the length of the new
    // text because the string has already changed: for @FBW@ found at position 100 and the value
    // 1920, five characters become four and the search goes on at 104, the first character after
    // the number. After a match at the very end, the new position equals the string's size and
    // find returns npos.
    for (std::size_t pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + with.size())) {
        // Later text shifts when the lengths differ, which is why each position is looked up anew
        // instead of being collected beforehand.
        s.replace(pos, what.size(), with);
    }
}

}  // namespace

// The script in this page keeps two modes: pcMode comes from /state, localMode is the phone's own
// choice, and eff() gives 0 whenever pcMode is 0. A poll copies a changed mode 1 or 2 into
// localMode, so a local choice of view-only lasts while the PC's mode stays the same. The view
// button changes only localMode and posts its button release straight to /input, since send()
// would drop it by then.
std::string build_pc_monitor_page(const MonitorInfo& monitor, std::string_view token) {
    // A copy is needed because the template is a constant shared by all calls and replace_all
    // edits its argument. The template is a raw string with the delimiter PAGE, since the script
    // contains a closing parenthesis followed by a quote, which would end a raw string without a
    // delimiter. Script comments inside it are sent to the phone as part of the page.
    std::string page(PAGE_TEMPLATE);
    // The label is made of a number, a fixed kind and the size, for example "Monitor 1 (Utama) •
    // 1920×1080"; device and adapter names are not in it. That is why it can stand in the title
    // element without escaping, and a monitor_label that added such a name would need escaping
    // here. Each later call scans the whole page again, so the label must not contain another
    // placeholder either.
    replace_all(page, "@TITLE@", monitor_label(monitor));
    // The size goes into the script as bare numbers. picturePoint uses it only while the image has
    // no natural size yet, and swaps the two at odd rotation steps: a 1920 by 1080 monitor turned
    // by 90° counts as 1080 by 1920. The ratio decides where the picture lies inside its element.
    // With the "contain" fit, an 800 by 360 element and that monitor unturned, the picture is 640
    // wide and starts 80 from the left, so a touch at 400 gives (400 - 80) / 640 = 0.5.
    replace_all(page, "@FBW@", std::to_string(monitor.width));
    // The script divides the width by this height, so it must not be zero; monitors_from_screen
    // keeps both sizes at 1 or more. Touches on the bars beside the picture are clamped to its
    // edge: with the 80 pixel bar of the example above, a touch at 40 gives (40 - 80) / 640 =
    // -0.0625, which clamp01 turns into 0.
    replace_all(page, "@FBH@", std::to_string(monitor.height));
    // The token lands in three places: the manifest link, the first stream address and the
    // script's TOKEN, which withToken appends to later requests with ? or &, whichever the path
    // needs. It goes unescaped into attributes, query strings and a quoted script string, so it
    // has to consist of characters that mean nothing there, as hex digits do; a quote would end
    // the string early. Being filled in last, it is not scanned for the other placeholders.
    replace_all(page, "@TOKEN@", token);
    // Mode and rotation are not parameters of the page, because the script fetches them with its
    // first poll. Until a poll succeeds, pcMode is 0 and touches send no input.
    return page;
}

// Makes the manifest that the page's link element points to. The browser opens start_url when the
// installed app is launched, and the page's requests carry a token, so the token has to be part of
// that address as well.
std::string pc_monitor_manifest(std::string_view token) {
    // The fullscreen display value matters to the page's script: isFullscreen() also accepts the
    // display-mode media query, so an app launched this way hides the full-screen prompt although
    // no element asked for full screen. This raw string has no delimiter word, so the JSON must
    // not contain a closing parenthesis followed by a quote.
    std::string m =
        R"({"name":"Tesk Monitor","short_name":"Tesk Monitor","start_url":"/?t=@TOKEN@","display":"fullscreen","background_color":"#000000","theme_color":"#000000"})";
    // The value sits in a query string inside a JSON string, so the page's hex-only rule for the
    // token holds here too: a quote would break the JSON, and an ampersand would cut the value
    // short.
    replace_all(m, "@TOKEN@", token);
    return m;
}

}  // namespace tesk::app::pc_monitor
