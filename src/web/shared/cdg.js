// The CD+G decoder of the TV page and the control page's preview. It keeps no
// clock: the page tells it the song's time and it brings the picture there.
// It never touches the DOM; draw() gets a 2D context (or anything with
// createImageData and putImageData), so the core runs under Node as well.
const CDG_WIDTH = 300;
const CDG_HEIGHT = 216;
const CDG_PACKET = 24;
const CDG_RATE = 300; // packets a second

// Whether a Uint32 written over RGBA bytes puts red in the lowest byte.
const CDG_LITTLE = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;

class CDG {
  constructor(bytes) {
    if (bytes instanceof ArrayBuffer) this.bytes = new Uint8Array(bytes);
    else if (ArrayBuffer.isView(bytes)) this.bytes = new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    else this.bytes = new Uint8Array(0);
    this.count = Math.floor(this.bytes.length / CDG_PACKET);
    this.pixels = new Uint8Array(CDG_WIDTH * CDG_HEIGHT);
    this.palette = new Uint8Array(16 * 3);
    this.scratch = new Uint8Array(12 * CDG_WIDTH); // what a scroll copy wraps around
    this.image = null;
    this.words = null; // the image's pixels as 32-bit words
    this.lut = new Uint32Array(16);
    this.reset();
  }

  reset() {
    this.position = 0;
    this.pixels.fill(0);
    this.palette.fill(0);
    this.border = 0;
    this.hOffset = 0;
    this.vOffset = 0;
    this.changed = true;
  }

  // Brings the picture to the time in seconds; going back replays from the start.
  seek(seconds) {
    if (Number.isNaN(seconds)) return;
    let target = Math.floor(seconds * CDG_RATE);
    if (!(target > 0)) target = 0;
    if (target > this.count) target = this.count;
    if (target < this.position) this.reset();
    const b = this.bytes;
    for (let p = this.position; p < target; p++) {
      const o = p * CDG_PACKET;
      if ((b[o] & 0x3f) === 9) this.execute(o);
    }
    this.position = target;
  }

  execute(o) {
    const b = this.bytes;
    const d = o + 4;
    switch (b[o + 1] & 0x3f) {
      case 1: // memory preset; repeats of it are redundant copies
        if ((b[d + 1] & 0x0f) === 0) {
          this.pixels.fill(b[d] & 0x0f);
          this.changed = true;
        }
        break;
      case 2:
        this.borderPreset(b[d] & 0x0f);
        break;
      case 6:
        this.tile(d, false);
        break;
      case 38:
        this.tile(d, true);
        break;
      case 20:
        this.scroll(d, false);
        break;
      case 24:
        this.scroll(d, true);
        break;
      case 30:
        this.colors(d, 0);
        break;
      case 31:
        this.colors(d, 8);
        break;
    }
  }

  borderPreset(c) {
    const px = this.pixels;
    this.border = c;
    px.fill(c, 0, 12 * CDG_WIDTH);
    px.fill(c, 204 * CDG_WIDTH);
    for (let y = 12; y < 204; y++) {
      const r = y * CDG_WIDTH;
      px.fill(c, r, r + 6);
      px.fill(c, r + 294, r + CDG_WIDTH);
    }
    this.changed = true;
  }

  tile(d, xor) {
    const b = this.bytes;
    const c0 = b[d] & 0x0f;
    const c1 = b[d + 1] & 0x0f;
    const x0 = (b[d + 3] & 0x3f) * 6;
    const y0 = (b[d + 2] & 0x1f) * 12;
    if (x0 + 6 > CDG_WIDTH || y0 + 12 > CDG_HEIGHT) return;
    const px = this.pixels;
    // Unrolled: whole songs are replayed after every backwards seek.
    for (let y = 0, i = y0 * CDG_WIDTH + x0; y < 12; y++, i += CDG_WIDTH) {
      const bits = b[d + 4 + y];
      if (xor) {
        px[i] ^= bits & 0x20 ? c1 : c0;
        px[i + 1] ^= bits & 0x10 ? c1 : c0;
        px[i + 2] ^= bits & 0x08 ? c1 : c0;
        px[i + 3] ^= bits & 0x04 ? c1 : c0;
        px[i + 4] ^= bits & 0x02 ? c1 : c0;
        px[i + 5] ^= bits & 0x01 ? c1 : c0;
      } else {
        px[i] = bits & 0x20 ? c1 : c0;
        px[i + 1] = bits & 0x10 ? c1 : c0;
        px[i + 2] = bits & 0x08 ? c1 : c0;
        px[i + 3] = bits & 0x04 ? c1 : c0;
        px[i + 4] = bits & 0x02 ? c1 : c0;
        px[i + 5] = bits & 0x01 ? c1 : c0;
      }
    }
    this.changed = true;
  }

  // The picture moves a whole tile; the fine offsets are kept but not drawn.
  // Rows move as one block and columns as one shift of the whole buffer, each
  // row's edge then mended, so a scroll costs about two copies of the picture.
  scroll(d, copy) {
    const b = this.bytes;
    const fill = b[d] & 0x0f;
    const h = b[d + 1];
    const v = b[d + 2];
    this.hOffset = h & 0x07;
    this.vOffset = v & 0x0f;
    this.changed = true;
    const hc = (h & 0x30) >> 4;
    const vc = (v & 0x30) >> 4;
    const px = this.pixels;
    const W = CDG_WIDTH;
    const N = W * CDG_HEIGHT;
    const band = 12 * W; // the rows one vertical step uncovers
    const keep = this.scratch;
    if (vc === 1) {
      if (copy) keep.set(px.subarray(N - band));
      px.copyWithin(band, 0, N - band);
      if (copy) px.set(keep.subarray(0, band), 0);
      else px.fill(fill, 0, band);
    } else if (vc === 2) {
      if (copy) keep.set(px.subarray(0, band));
      px.copyWithin(0, band, N);
      if (copy) px.set(keep.subarray(0, band), N - band);
      else px.fill(fill, N - band);
    }
    if (hc === 1) {
      // Shifted right by 6, each row's first 6 pixels hold the previous
      // row's last 6; its own last 6 now start the next row.
      if (copy) keep.set(px.subarray(N - 6));
      px.copyWithin(6, 0, N - 6);
      for (let r = 0; r < N; r += W)
        for (let x = 0; x < 6; x++) {
          if (!copy) px[r + x] = fill;
          else px[r + x] = r + W < N ? px[r + W + x] : keep[x];
        }
    } else if (hc === 2) {
      // Shifted left by 6, each row's last 6 pixels hold the next row's
      // first 6; its own first 6 now end the previous row.
      if (copy) keep.set(px.subarray(0, 6));
      px.copyWithin(0, 6, N);
      for (let r = N - W; r >= 0; r -= W)
        for (let x = W - 6; x < W; x++) {
          if (!copy) px[r + x] = fill;
          else px[r + x] = r > 0 ? px[r - W + x] : keep[x - (W - 6)];
        }
    }
  }

  colors(d, base) {
    const b = this.bytes;
    const pal = this.palette;
    for (let i = 0; i < 8; i++) {
      const hi = b[d + 2 * i];
      const lo = b[d + 2 * i + 1];
      const k = (base + i) * 3;
      pal[k] = ((hi & 0x3c) >> 2) * 17;
      pal[k + 1] = (((hi & 0x03) << 2) | ((lo & 0x30) >> 4)) * 17;
      pal[k + 2] = (lo & 0x0f) * 17;
    }
    this.changed = true;
  }

  // Paints the picture when it changed since the last draw; answers whether it painted.
  draw(ctx) {
    if (!this.changed) return false;
    if (!this.image) {
      this.image = ctx.createImageData(CDG_WIDTH, CDG_HEIGHT);
      this.words = new Uint32Array(this.image.data.buffer, this.image.data.byteOffset, CDG_WIDTH * CDG_HEIGHT);
    }
    const pal = this.palette;
    const lut = this.lut;
    for (let i = 0; i < 16; i++) {
      const r = pal[i * 3];
      const g = pal[i * 3 + 1];
      const bl = pal[i * 3 + 2];
      lut[i] = CDG_LITTLE
        ? ((0xff << 24) | (bl << 16) | (g << 8) | r) >>> 0
        : ((r << 24) | (g << 16) | (bl << 8) | 0xff) >>> 0;
    }
    const px = this.pixels;
    const out = this.words;
    for (let i = 0; i < px.length; i++) out[i] = lut[px[i]];
    ctx.putImageData(this.image, 0, 0);
    this.changed = false;
    return true;
  }
}

export { CDG };
