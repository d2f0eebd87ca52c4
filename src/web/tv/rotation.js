// The rotation screen (venue, who sings, who is up next, the logo), the foot
// strip under the stage and the QR codes of the phones' request address.
import { footStrip, upNext } from "./layers.js";
import { messageOf } from "./players.js";

const QR_CELL = 8; // pixels a module
const QR_MARGIN = 2 * QR_CELL; // two modules, in pixels

// el: the elements by id; qrcode: the QR generator; pageError: sends a page
// error; repaint: runs when the logo turns out to be missing.
export function createRotation({ el, qrcode, pageError, repaint, root }) {
  let qr = { text: "", url: "" }; // only the latest picture is kept
  let logoAsked = false;
  let logoBroken = false;

  function qrFor(text) {
    if (!text) return "";
    if (qr.text === text) return qr.url;
    qr = { text, url: "" };
    try {
      qrcode.stringToBytes = qrcode.stringToBytesFuncs["UTF-8"];
      const code = qrcode(0, "M");
      code.addData(text, "Byte");
      code.make();
      qr.url = code.createDataURL(QR_CELL, QR_MARGIN);
    } catch (e) {
      pageError("qr: " + messageOf(e));
    }
    return qr.url;
  }

  // The logo is asked for once, the first time the screen record wants it.
  function wantLogo() {
    if (logoAsked) return;
    logoAsked = true;
    for (const img of [el.idleLogo, el.fLogo]) {
      img.addEventListener("error", () => {
        logoBroken = true;
        repaint();
      });
      img.src = "/logo";
    }
  }

  const hide = (e, hidden) => e.classList.toggle("hidden", !!hidden);

  // screen: the latest screen record; layer: the layer on show; singing: a
  // song is loaded on this page.
  function paint(screen, layer, singing) {
    el.venue.textContent = screen.venue || "";

    const singer = screen.now && screen.now.singer;
    hide(el.nowBox, !(singing && singer));
    el.nowName.textContent = singer || "";

    const next = upNext(screen);
    el.nextList.replaceChildren(
      ...next.map((n) => {
        const li = document.createElement("li");
        li.textContent = n;
        return li;
      }),
    );
    hide(el.nextBox, next.length === 0);

    const logo = !!screen.logo;
    if (logo) wantLogo();
    hide(el.idleLogo, !(logo && !logoBroken && next.length === 0));
    hide(el.fLogo, !(logo && !logoBroken));

    const code = qrFor(screen.reqUrl || "");
    if (code && el.fQRImg.getAttribute("src") !== code) {
      el.fQRImg.src = code;
      el.iQRImg.src = code;
    }
    hide(el.fQR, !code);
    el.iQR.classList.toggle("on", !!code && layer === "idle");

    const foot = footStrip(screen, next, !!code);
    el.fNames.textContent = foot.text;
    hide(el.fNext, foot.count === 0);
    el.foot.classList.toggle("on", foot.shown);
    root.style.setProperty("--foot", foot.height);
  }

  return { paint };
}
