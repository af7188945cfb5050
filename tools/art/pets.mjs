// The pet artwork, as canvas drawing code: an orange tabby cat and a cream puppy in every pose
// of the sprite sheets. One unit is one CSS pixel at scale 1; the origin is the feet point,
// +x is forward (every picture faces right) and y grows downward. The sheet renderer draws
// these at three times their size. Runs in a browser page (no imports).

const TAU = Math.PI * 2;
const LINE = 1.35;

export const palettes = {
  cat: {
    body: '#f2a451', top: '#f8bd72', shade: '#d9843c', dark: '#c0622a', light: '#fde8cc',
    ink: '#4a2c17', ear: '#f6b3a2', nose: '#e8857f', far: '#d58b45', tongue: '#e9787f',
  },
  dog: {
    body: '#f5deb8', top: '#fbecd2', shade: '#e2c08f', dark: '#cf9a62', light: '#fffaf1',
    ink: '#3d2614', ear: '#d9a066', nose: '#3d2614', far: '#e3c597', tongue: '#e9787f',
  },
};

function deg(d) {
  return (d * Math.PI) / 180;
}

/** A drawing pen for one species on one context. */
class Pen {
  constructor(ctx, species) {
    this.ctx = ctx;
    this.species = species;
    this.cat = species === 'cat';
    this.p = palettes[species];
  }

  /** Fills the current path with a soft top-lit gradient over [y0, y1], then outlines it. */
  shaded(y0, y1, colour = this.p.body, outline = true) {
    const { ctx, p } = this;
    if (colour === p.body) {
      const g = ctx.createLinearGradient(0, y0, 0, y1);
      g.addColorStop(0, p.top);
      g.addColorStop(0.55, p.body);
      g.addColorStop(1, p.shade);
      ctx.fillStyle = g;
    } else {
      ctx.fillStyle = colour;
    }
    ctx.fill();
    if (outline) {
      ctx.strokeStyle = p.ink;
      ctx.lineWidth = LINE;
      ctx.stroke();
    }
  }

  oval(cx, cy, rx, ry, rot = 0, colour = this.p.body, outline = true) {
    const { ctx } = this;
    ctx.save();
    ctx.translate(cx, cy);
    ctx.rotate(rot);
    ctx.beginPath();
    ctx.ellipse(0, 0, rx, ry, 0, 0, TAU);
    this.shaded(-ry, ry, colour, outline);
    ctx.restore();
  }

  /** A stroke with an ink rim along a polyline or a smooth curve through the points. */
  rimmed(points, width, colour, smooth = false) {
    const { ctx, p } = this;
    ctx.beginPath();
    ctx.moveTo(points[0][0], points[0][1]);
    if (smooth && points.length > 2) {
      for (let i = 1; i < points.length - 1; i++) {
        const [x, y] = points[i];
        const [nx, ny] = points[i + 1];
        const end = i === points.length - 2 ? [nx, ny] : [(x + nx) / 2, (y + ny) / 2];
        ctx.quadraticCurveTo(x, y, end[0], end[1]);
      }
    } else {
      for (const [x, y] of points.slice(1)) ctx.lineTo(x, y);
    }
    ctx.lineCap = 'round';
    ctx.lineJoin = 'round';
    ctx.strokeStyle = p.ink;
    ctx.lineWidth = width + 2 * LINE;
    ctx.stroke();
    ctx.strokeStyle = colour;
    ctx.lineWidth = width;
    ctx.stroke();
  }

  /** A leg from hip through knee to paw, with a rounded foot. */
  leg(hip, knee, paw, far = false, width = 5.4) {
    const colour = far ? this.p.far : this.p.body;
    this.rimmed([hip, knee, paw], width, colour);
    const foot = this.cat ? 3.3 : 3.6;
    this.oval(paw[0] + 0.8, paw[1] - 0.6, foot, foot * 0.72, 0, far ? this.p.far : this.p.light);
  }

  /** Leg from joint angles in degrees (0 = straight down, positive = forward). */
  angled(hip, a1, a2, l1, l2, far, width) {
    const knee = [hip[0] + l1 * Math.sin(deg(a1)), hip[1] + l1 * Math.cos(deg(a1))];
    const paw = [knee[0] + l2 * Math.sin(deg(a2)), knee[1] + l2 * Math.cos(deg(a2))];
    this.leg(hip, knee, paw, far, width);
  }

  tail(points) {
    const { ctx, p } = this;
    if (this.cat) {
      this.rimmed(points, 5.2, p.body, true);
      ctx.setLineDash([2.6, 3.6]);
      ctx.lineDashOffset = -2;
      ctx.strokeStyle = p.dark;
      ctx.lineWidth = 5.2;
      ctx.lineCap = 'butt';
      ctx.stroke();
      ctx.setLineDash([]);
      ctx.lineCap = 'round';
    } else {
      this.rimmed(points, 5.6, p.body, true);
      ctx.strokeStyle = p.top;
      ctx.lineWidth = 2;
      ctx.stroke();
    }
  }

  /** Tabby stripes across a body oval, clipped to it. */
  stripes(cx, cy, rx, ry, rot, xs) {
    if (!this.cat) return;
    const { ctx, p } = this;
    ctx.save();
    ctx.translate(cx, cy);
    ctx.rotate(rot);
    ctx.beginPath();
    ctx.ellipse(0, 0, rx - LINE / 2, ry - LINE / 2, 0, 0, TAU);
    ctx.clip();
    ctx.strokeStyle = p.dark;
    ctx.lineCap = 'round';
    for (const x of xs) {
      ctx.lineWidth = 2.3;
      ctx.beginPath();
      ctx.moveTo(x + 1.5, -ry - 1);
      ctx.quadraticCurveTo(x - 1.5, -ry * 0.3, x + 0.5, ry * 0.2);
      ctx.stroke();
    }
    ctx.restore();
  }

  /** A light belly patch inside a body oval. */
  belly(cx, cy, rx, ry, rot, up = false) {
    const { ctx, p } = this;
    ctx.save();
    ctx.translate(cx, cy);
    ctx.rotate(rot);
    ctx.beginPath();
    ctx.ellipse(0, 0, rx - LINE / 2, ry - LINE / 2, 0, 0, TAU);
    ctx.clip();
    ctx.fillStyle = p.light;
    ctx.beginPath();
    ctx.ellipse(rx * 0.12, up ? -ry * 0.95 : ry * 0.95, rx * 0.72, ry * 0.55, 0, 0, TAU);
    ctx.fill();
    ctx.restore();
  }

  ears() {
    const { ctx, p } = this;
    if (this.cat) {
      for (const [a, b, c, inner] of [
        [[-10, -4], [-10.5, -20], [-1, -10], null],
        [[1, -10], [9.5, -21], [12, -4], [[3.8, -10], [9, -17.5], [10.3, -6]]],
      ]) {
        ctx.beginPath();
        ctx.moveTo(a[0], a[1]);
        ctx.quadraticCurveTo(b[0] - 0.6, b[1] + 1.5, b[0], b[1]);
        ctx.quadraticCurveTo(b[0] + 0.6, b[1] + 1.5, c[0], c[1]);
        ctx.closePath();
        this.shaded(-20, -5);
        if (inner) {
          ctx.beginPath();
          ctx.moveTo(inner[0][0], inner[0][1]);
          ctx.lineTo(inner[1][0], inner[1][1]);
          ctx.lineTo(inner[2][0], inner[2][1]);
          ctx.closePath();
          ctx.fillStyle = p.ear;
          ctx.fill();
        }
      }
    }
  }

  /** Floppy dog ears, drawn over the skull. */
  flaps(lift = 0) {
    if (this.cat) return;
    const { ctx, p } = this;
    for (const [x, dx] of [[-7, -1], [6, 1]]) {
      ctx.beginPath();
      ctx.moveTo(x - 4, -8);
      ctx.bezierCurveTo(x - 4 + dx * 8, -15, x + dx * 10, -6 - lift, x + dx * 7.5, 5 - lift);
      ctx.quadraticCurveTo(x + dx * 4, 8 - lift, x + dx * 1.5, 2 - lift);
      ctx.quadraticCurveTo(x + 1, -4, x + 4, -9);
      ctx.closePath();
      ctx.fillStyle = p.ear;
      ctx.fill();
      ctx.strokeStyle = p.ink;
      ctx.lineWidth = LINE;
      ctx.stroke();
    }
  }

  eye(x, y, style) {
    const { ctx, p } = this;
    ctx.strokeStyle = p.ink;
    ctx.fillStyle = p.ink;
    ctx.lineWidth = 1.3;
    ctx.lineCap = 'round';
    ctx.beginPath();
    if (style === 'closed') {
      ctx.arc(x, y - 0.8, 2.4, deg(25), deg(155));
      ctx.stroke();
    } else if (style === 'happy') {
      ctx.arc(x, y + 1.4, 2.3, deg(205), deg(335));
      ctx.stroke();
    } else if (style === 'half') {
      ctx.ellipse(x, y + 0.5, 2.1, 1.3, 0, 0, TAU);
      ctx.fill();
      ctx.beginPath();
      ctx.moveTo(x - 2.6, y - 0.6);
      ctx.lineTo(x + 2.6, y - 0.6);
      ctx.stroke();
    } else {
      const wide = style === 'wide' ? 1.15 : 1;
      ctx.ellipse(x, y, 2.2 * wide, 2.8 * wide, 0, 0, TAU);
      ctx.fill();
      ctx.fillStyle = '#fff';
      ctx.beginPath();
      ctx.arc(x + 0.8, y - 1.1, 0.85, 0, TAU);
      ctx.fill();
      ctx.beginPath();
      ctx.arc(x - 0.7, y + 1, 0.4, 0, TAU);
      ctx.fill();
    }
  }

  /** The head at (hx, hy), turned by rot; eyes "open", "wide", "closed", "happy" or "half". */
  head(hx, hy, rot, eyes = 'open', mouth = 'smile') {
    const { ctx, p, cat } = this;
    ctx.save();
    ctx.translate(hx, hy);
    ctx.rotate(rot);
    this.ears();
    // Skull with fuller cheeks low down.
    ctx.beginPath();
    if (cat) {
      ctx.moveTo(-12, -1);
      ctx.bezierCurveTo(-12, -9, -5, -11.5, 1, -11.5);
      ctx.bezierCurveTo(8, -11.5, 13, -7, 13, 0);
      ctx.bezierCurveTo(13.5, 4, 12, 8, 6, 9.5);
      ctx.bezierCurveTo(1, 10.5, -4, 10, -8, 8.5);
      ctx.bezierCurveTo(-11, 7, -12.5, 4, -12, -1);
    } else {
      ctx.ellipse(0, 0, 12.5, 11.2, 0, 0, TAU);
    }
    this.shaded(-11.5, 10);
    if (cat) {
      ctx.strokeStyle = p.dark;
      ctx.lineWidth = 1.7;
      ctx.lineCap = 'round';
      for (const [x1, y1, x2, y2] of [[-2.5, -10.6, -1.5, -6.5], [2, -11, 2, -6.8], [6.5, -10.4, 5.5, -6.5]]) {
        ctx.beginPath();
        ctx.moveTo(x1, y1);
        ctx.lineTo(x2, y2);
        ctx.stroke();
      }
      ctx.beginPath();
      ctx.moveTo(-11.5, 1);
      ctx.lineTo(-8, 2);
      ctx.moveTo(-11.6, 4);
      ctx.lineTo(-8.5, 4.5);
      ctx.stroke();
    } else {
      ctx.fillStyle = p.light;
      ctx.beginPath();
      ctx.ellipse(-1, -7.5, 3, 2.2, -0.3, 0, TAU);
      ctx.fill();
    }
    // Muzzle.
    ctx.fillStyle = p.light;
    ctx.beginPath();
    if (cat) ctx.ellipse(5.5, 4.2, 6.6, 4.6, 0, 0, TAU);
    else ctx.ellipse(6.5, 4.3, 8.2, 5.6, 0, 0, TAU);
    ctx.fill();
    if (!cat) {
      ctx.strokeStyle = p.shade;
      ctx.lineWidth = 0.8;
      ctx.stroke();
    }
    // Blush.
    ctx.fillStyle = 'rgba(240,120,120,.28)';
    ctx.beginPath();
    ctx.ellipse(-5.5, 4, 2.6, 1.6, 0, 0, TAU);
    ctx.fill();
    this.flaps();
    const ey = cat ? -1.2 : -1.8;
    this.eye(-1.5, ey, eyes);
    this.eye(7.3, ey, eyes);
    // Nose and mouth.
    const [nx, ny] = cat ? [5.2, 2.6] : [11.5, 2];
    ctx.fillStyle = p.nose;
    ctx.strokeStyle = p.ink;
    ctx.lineWidth = 0.9;
    ctx.beginPath();
    if (cat) {
      ctx.moveTo(nx - 1.9, ny - 0.9);
      ctx.lineTo(nx + 1.9, ny - 0.9);
      ctx.quadraticCurveTo(nx + 0.9, ny + 1.4, nx, ny + 1.5);
      ctx.quadraticCurveTo(nx - 0.9, ny + 1.4, nx - 1.9, ny - 0.9);
      ctx.fill();
      ctx.stroke();
    } else {
      ctx.ellipse(nx, ny, 2.4, 1.8, 0, 0, TAU);
      ctx.fill();
      ctx.fillStyle = 'rgba(255,255,255,.5)';
      ctx.beginPath();
      ctx.ellipse(nx - 0.6, ny - 0.8, 0.8, 0.45, 0, 0, TAU);
      ctx.fill();
    }
    const [mx, my] = cat ? [5.2, 4.3] : [10.5, 4.2];
    ctx.strokeStyle = p.ink;
    ctx.lineWidth = 1;
    if (mouth === 'open' || mouth === 'lick') {
      ctx.fillStyle = '#8c3a3f';
      ctx.beginPath();
      ctx.ellipse(mx, my + 2.4, 2.3, 2.2, 0, 0, TAU);
      ctx.fill();
      ctx.stroke();
      ctx.fillStyle = p.tongue;
      ctx.beginPath();
      if (mouth === 'lick') ctx.ellipse(mx + 1.5, my + 3.6, 1.7, 2.6, -0.5, 0, TAU);
      else ctx.ellipse(mx, my + 3.4, 1.5, 1, 0, 0, TAU);
      ctx.fill();
    } else {
      ctx.beginPath();
      ctx.moveTo(mx - 2.8, my + 1.2);
      ctx.quadraticCurveTo(mx - 1.4, my + 2.8, mx, my + 0.7);
      ctx.quadraticCurveTo(mx + 1.4, my + 2.8, mx + 2.8, my + 1.2);
      ctx.stroke();
    }
    if (cat) {
      ctx.strokeStyle = 'rgba(74,44,23,.55)';
      ctx.lineWidth = 0.6;
      ctx.beginPath();
      for (const [y0, x1, y1] of [[3, 17, 1], [4.5, 17.5, 4.5], [6, 16.5, 7.5]]) {
        ctx.moveTo(10.5, y0);
        ctx.lineTo(x1, y1);
      }
      ctx.stroke();
    }
    ctx.restore();
  }
}

/* ----------------------------------------------------------------------------- poses ---- */

function walk(pen, i, n) {
  const a = (i / n) * TAU;
  const dog = !pen.cat;
  const bob = 0.8 * Math.sin(2 * a);
  const hipY = -19 + bob;
  const legs = [
    // [hip x, phase offset, far, hind]
    [-9, Math.PI, true, true], [14, 1.5 * Math.PI, true, false], [-13, 0, false, true], [11, 0.5 * Math.PI, false, false],
  ];
  const step = (hx, off, far, hind) => {
    const s = Math.sin(a + off);
    const lift = 3.2 * Math.max(0, Math.cos(a + off));
    const paw = [hx + 6 * s, -lift];
    const knee = [(hx + paw[0]) / 2 + (hind ? -2.5 : 1), (hipY + paw[1]) / 2 - (hind ? 0 : lift * 0.3)];
    pen.leg([hx, hipY], knee, paw, far, dog ? 5.8 : 5.2);
  };
  for (const l of legs.slice(0, 2)) step(...l);
  const sway = Math.sin(a) * 2;
  // A question-mark tail over the back, the happy walk of a cat; the puppy's curls up short.
  if (pen.cat) pen.tail([[-16, -25 + bob], [-22, -31], [-20 + sway * 0.5, -43], [-12 + sway * 0.5, -45]]);
  else pen.tail([[-17, -24 + bob], [-21, -30], [-20 + sway * 0.6, -36], [-15 + sway * 0.6, -36]]);
  pen.oval(1, -24 + bob, 19, 9.5);
  pen.belly(1, -24 + bob, 19, 9.5, 0);
  pen.stripes(1, -24 + bob, 19, 9.5, 0, [-10, -4, 2, 8]);
  for (const l of legs.slice(2)) step(...l);
  pen.head(18.5, -35 + bob * 1.2, 0.03 * Math.sin(a), 'open');
}

function gallop(pen, i) {
  const dog = !pen.cat;
  // body y, tilt; legs as [upper, lower] angles: far fore, far hind, near hind, near fore
  const frames = [
    { y: -19, tilt: 0, rx: 21, ff: [32, 42], fh: [-32, -45], nh: [-38, -50], nf: [38, 48], head: [-4, 0] },
    { y: -20, tilt: 0.1, rx: 19, ff: [20, 0], fh: [-30, -60], nh: [-10, -40], nf: [0, -20], head: [-2, 0.1] },
    { y: -19, tilt: 0, rx: 17, ff: [-35, -10], fh: [45, 10], nh: [35, 0], nf: [-45, -20], head: [0, 0.05] },
    { y: -20, tilt: -0.14, rx: 19.5, ff: [60, 20], fh: [-25, -40], nh: [-15, -30], nf: [75, 35], head: [1, -0.1] },
  ][i];
  const c = Math.cos(frames.tilt);
  const s = Math.sin(frames.tilt);
  const at = (x, y) => [x * c - y * s, frames.y + x * s + y * c];
  const hipF = at(12, 2);
  const hipH = at(-11, 2);
  const w = dog ? 5.8 : 5.2;
  pen.angled(at(14, 1), frames.ff[0], frames.ff[1], 9, 9, true, w);
  pen.angled(at(-9, 1), frames.fh[0], frames.fh[1], 9, 10, true, w);
  const t0 = at(-17, -4);
  if (pen.cat) pen.tail([t0, [t0[0] - 10, t0[1] - 2], [t0[0] - 16, t0[1] - 10], [t0[0] - 24, t0[1] - 9]]);
  else pen.tail([t0, [t0[0] - 6, t0[1] - 6], [t0[0] - 6, t0[1] - 13], [t0[0] - 1, t0[1] - 12]]);
  const body = at(0, 0);
  pen.oval(body[0], body[1], frames.rx, 9, frames.tilt);
  pen.belly(body[0], body[1], frames.rx, 9, frames.tilt);
  pen.stripes(body[0], body[1], frames.rx, 9, frames.tilt, [-10, -4, 2, 8]);
  pen.angled(hipH, frames.nh[0], frames.nh[1], 9, 10, false, w);
  pen.angled(hipF, frames.nf[0], frames.nf[1], 9, 9, false, w);
  const h = at(frames.rx + frames.head[0], -2);
  pen.head(h[0], h[1], frames.tilt + frames.head[1], 'open', dog && i === 0 ? 'open' : 'smile');
}

/** Seated body: haunch, chest, the tail wrapped round the feet; returns nothing. */
function seatedBody(pen, lean = 0) {
  if (pen.cat) pen.tail([[-17, -5], [-22, 0], [-6, 0.5], [14, -1.5]]);
  else pen.tail([[-16, -8], [-24, -12], [-24, -20], [-19, -20]]);
  pen.oval(-6, -13, 14, 12.5);
  pen.stripes(-6, -13, 14, 12.5, 0, [-12, -6, 0]);
  pen.oval(-1, -2.5, 7, 3, 0, pen.p.light);
  pen.oval(5 + lean, -24, 10, 14.5, -0.25 + lean * 0.03);
  pen.belly(5 + lean, -24, 10, 14.5, -0.25 + lean * 0.03, false);
  pen.oval(8 + lean, -20, 5.5, 8.5, -0.25, pen.p.light, false);
}

function paw(pen, i) {
  if (i === 0) {
    pen.leg([8, -20], [8, -10], [8.5, -2.5], true, 5);
    seatedBody(pen);
    pen.leg([12, -20], [13, -10], [13, -2.5], false, 5.2);
    pen.head(9, -42, 0, 'open');
    return;
  }
  const lean = i === 2 ? 3 : 1.5;
  pen.leg([8, -20], [9, -10], [9.5, -2.5], true, 5);
  seatedBody(pen, lean);
  if (i === 2) {
    // The pad sits where the engine hooks the pointer: the sheet's paw `lift` above the feet
    // once drawn at the species' size (`artScale` in render.mjs; change the two together).
    const py = pen.cat ? -3.6 : -16.6;
    pen.rimmed([[12, -24], [24, (-24 + py) / 2 + 4], [33.5, py - 0.5]], 5.2, pen.p.body);
    pen.oval(34.5, py, 3.8, 3.1, -0.3, pen.p.light);
    pen.head(12, -40, 0.12, 'wide', 'open');
  } else {
    pen.rimmed([[12, -24], [21, -22], [26, -29]], 5.2, pen.p.body);
    pen.oval(27, -30, 3.6, 3, -0.8, pen.p.light);
    pen.head(11, -41, -0.05, 'wide');
  }
}

function sleep(pen, i) {
  const k = i === 0 ? 1 : 1.035;
  pen.ctx.save();
  pen.ctx.translate(0, -1);
  pen.ctx.scale(k, k);
  pen.oval(-2, -12, 20, 12);
  pen.stripes(-2, -12, 20, 12, 0, [-14, -8, -2, 4]);
  if (pen.cat) pen.tail([[-18, -6], [-18, 2], [0, 1.5], [16, -1]]);
  else pen.tail([[-18, -8], [-22, 0], [-4, 1], [10, -1]]);
  pen.oval(6, -4, 5, 3, 0, pen.p.light);
  pen.head(11, -10, 0.45, 'closed');
  pen.ctx.restore();
}

function belly(pen, i) {
  const g = i === 0 ? -2.5 : 2.5;
  if (pen.cat) pen.tail([[-18, -6], [-28, -4 + g], [-33, -10 + g]]);
  else pen.tail([[-18, -7], [-25, -10 + g], [-27, -15 + g]]);
  pen.angled([-4, -18], 180 - 10 - g * 4, 180 + 20, 6.5, 6, true, 5);
  pen.angled([7, -18], 180 + 15 + g * 4, 180 - 15, 6.5, 6, true, 5);
  pen.oval(0, -11, 21, 10);
  pen.belly(0, -11, 21, 10, 0, true);
  pen.angled([-11, -17], 180 + 10 + g * 4, 180 - 15, 6.5, 6, false, 5.2);
  pen.angled([12, -17], 180 - 20 - g * 4, 180 + 10, 6.5, 6, false, 5.2);
  // Upside down, the ears rest on the ground.
  pen.head(25, pen.cat ? -21 : -16, 0.9 * Math.PI + (i === 0 ? 0 : 0.08), 'happy', i === 1 ? 'open' : 'smile');
}

function crouchBody(pen, y = -11) {
  pen.oval(-1, y, 20, 9);
  pen.belly(-1, y, 20, 9, 0);
  pen.stripes(-1, y, 20, 9, 0, [-12, -6, 0, 6]);
}

function eat(pen, i) {
  pen.leg([12, -10], [17, -6], [19, -2], true, 5);
  if (pen.cat) pen.tail([[-19, -9], [-30, -3], [-40, -5]]);
  else pen.tail([[-19, -12], [-25, -18], [-24, -24], [-19, -24]]);
  crouchBody(pen);
  pen.oval(-12, -4, 7, 4, 0.2);
  pen.leg([10, -9], [14, -5], [16, -2], false, 5.2);
  pen.head(24, i === 0 ? -11 : -13, i === 0 ? 0.35 : 0.25, 'closed', i === 0 ? 'lick' : 'smile');
}

function loaf(pen) {
  if (pen.cat) {
    pen.tail([[-18, -6], [-16, 0], [0, 0], [12, -1.5]]);
    pen.oval(-2, -12, 20, 12);
    pen.belly(-2, -12, 20, 12, 0);
    pen.stripes(-2, -12, 20, 12, 0, [-14, -8, -2, 4]);
    pen.oval(14, -3, 4.5, 3, 0, pen.p.light);
    pen.head(15, -17.5, 0, 'half');
  } else {
    pen.tail([[-22, -7], [-30, -6], [-34, -3]]);
    pen.rimmed([[14, -4], [30, -2.5]], 5, pen.p.far);
    pen.oval(-3, -8.5, 22, 8.5);
    pen.belly(-3, -8.5, 22, 8.5, 0);
    pen.rimmed([[10, -4], [27, -2]], 5.2, pen.p.body);
    pen.oval(30, -2.6, 3.6, 2.6, 0, pen.p.light);
    pen.head(26, -10, 0.05, 'half');
  }
}

function groom(pen, i) {
  const d = i === 0 ? 0 : 1.2;
  if (pen.cat) pen.tail([[-19, -6], [-20, 0], [-4, 0], [10, -1.5]]);
  else pen.tail([[-20, -9], [-28, -12], [-29, -18], [-24, -18]]);
  pen.oval(-4, -12, 19, 11.5);
  pen.belly(-4, -12, 19, 11.5, 0);
  pen.stripes(-4, -12, 19, 11.5, 0, [-16, -10, -4, 2]);
  pen.oval(10, -18, 8, 10, -0.4);
  pen.oval(12, -16, 4.5, 6.5, -0.4, pen.p.light, false);
  pen.oval(14, -3, 4.5, 3, 0, pen.p.light);
  pen.rimmed([[12, -12], [22, -14 + d], [23 + d, -23 + d]], 5.2, pen.p.body);
  pen.oval(23.5 + d, -24 + d, 3.6, 3, -1, pen.p.light);
  pen.head(15, -25 + d * 0.5, 0.42 - d * 0.08, 'closed', 'lick');
}

function crouch(pen) {
  pen.leg([12, -8], [16, -4], [18, -2], true, 5);
  if (pen.cat) pen.tail([[-19, -11], [-30, -10], [-38, -12], [-40, -17]]);
  else pen.tail([[-19, -12], [-24, -19], [-23, -24], [-18, -24]]);
  pen.oval(-1, -12, 19, 8.5, -0.1);
  pen.belly(-1, -12, 19, 8.5, -0.1);
  pen.stripes(-1, -12, 19, 8.5, -0.1, [-12, -6, 0, 6]);
  pen.oval(-12, -6, 8, 6, 0.3);
  pen.oval(-8, -2.5, 6, 2.6, 0, pen.p.light);
  pen.leg([10, -8], [15, -4], [20, -2], false, 5.2);
  pen.head(23, -14, 0, 'wide');
}

function leap(pen) {
  const tilt = -0.12;
  const c = Math.cos(tilt);
  const s = Math.sin(tilt);
  const at = (x, y) => [x * c - y * s, x * s + y * c];
  const w = pen.cat ? 5.2 : 5.8;
  pen.angled(at(14, 1), 100, 95, 9, 9, true, w);
  pen.angled(at(-10, 1), -95, -100, 9, 10, true, w);
  const t0 = at(-19, -3);
  if (pen.cat) pen.tail([t0, [t0[0] - 10, t0[1] - 1], [t0[0] - 20, t0[1] + 2]]);
  else pen.tail([t0, [t0[0] - 6, t0[1] - 5], [t0[0] - 6, t0[1] - 11], [t0[0] - 1, t0[1] - 11]]);
  pen.oval(0, 0, 22, 8.5, tilt);
  pen.belly(0, 0, 22, 8.5, tilt);
  pen.stripes(0, 0, 22, 8.5, tilt, [-12, -6, 0, 6]);
  pen.angled(at(-13, 2), -80, -100, 9, 10, false, w);
  pen.angled(at(12, 2), 80, 100, 9, 9, false, w);
  const h = at(24, -7);
  pen.head(h[0], h[1], tilt, 'wide');
}

function held(pen) {
  // Hanging by the scruff: everything below the head dangles straight down.
  const w = pen.cat ? 5 : 5.4;
  if (pen.cat) pen.tail([[-3, -10], [-8, -2], [-4, 6]]);
  else pen.tail([[-3, -10], [-8, -14], [-9, -8], [-6, -6]]);
  pen.leg([-5, -14], [-6, -7], [-6, -1], true, w);
  pen.leg([-5, -35], [-6, -28], [-6, -21], true, w);
  pen.oval(0, -24, 10.5, 15.5);
  pen.oval(1.5, -24, 5, 11, 0, pen.p.light, false);
  pen.stripes(0, -24, 15.5, 10.5, -Math.PI / 2, [-8, -2, 4]);
  pen.leg([5, -14], [5.5, -7], [5.5, -1], false, w);
  pen.leg([5, -35], [6, -28], [6, -21], false, w);
  pen.head(1, -45, 0.05, pen.cat ? 'wide' : 'happy', pen.cat ? 'open' : 'smile');
}

/** How each animation of the sheet is drawn: frame index → drawing. */
export const poses = {
  walk: (pen, i, n) => walk(pen, i, n),
  run: (pen, i) => gallop(pen, i),
  paw: (pen, i) => paw(pen, i),
  sleep: (pen, i) => sleep(pen, i),
  belly: (pen, i) => belly(pen, i),
  eat: (pen, i) => eat(pen, i),
  loaf: (pen) => loaf(pen),
  groom: (pen, i) => groom(pen, i),
  crouch: (pen) => crouch(pen),
  leap: (pen) => leap(pen),
  held: (pen) => held(pen),
};

/** Draws frame i of n of an animation at the current origin (the feet point), in units. */
export function drawPose(ctx, species, animation, i, n) {
  const pen = new Pen(ctx, species);
  poses[animation](pen, i, n);
}

export { Pen };
