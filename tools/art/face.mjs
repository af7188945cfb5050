// The cat face every icon of the product is made from: orange head and ears, dark-brown
// outline, cream muzzle, pink nose, on a transparent background unless a backdrop is asked
// for. Drawn on a 100 × 100 grid; a thicker outline keeps small sizes legible.

export const faceColours = {
  head: '#ef9d4f', headTop: '#f7b96e', headShade: '#db8440', stripe: '#c2622a', ink: '#4a2c17',
  muzzle: '#fde3c4', nose: '#e8857f', innerEar: '#f6b3a2', backdrop: '#2f7d6d',
};

/**
 * SVG text of the face. `stroke`: outline width in grid units. `backdrop`: "none", "rounded"
 * (a rounded square) or "full" (opaque to the edges, for maskable and touch icons). `inset`:
 * the face's margin on each side in grid units, leaving room for a platform's mask.
 */
export function catFaceSvg({ size = 100, stroke = 3.6, backdrop = 'none', inset = 0 } = {}) {
  const c = faceColours;
  const k = (100 - 2 * inset) / 100;
  const back = backdrop === 'rounded'
    ? `<rect x="2" y="2" width="96" height="96" rx="22" fill="${c.backdrop}"/>`
    : backdrop === 'full' ? `<rect width="100" height="100" fill="${c.backdrop}"/>` : '';
  const s = stroke;
  const face = `
  <defs>
    <linearGradient id="fur" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="${c.headTop}"/>
      <stop offset="0.6" stop-color="${c.head}"/>
      <stop offset="1" stop-color="${c.headShade}"/>
    </linearGradient>
  </defs>
  <g stroke="${c.ink}" stroke-width="${s}" stroke-linejoin="round" stroke-linecap="round">
    <path d="M12 50 Q11 25 17 9 Q19 6 22 8 L45 27 Z" fill="url(#fur)"/>
    <path d="M88 50 Q89 25 83 9 Q81 6 78 8 L55 27 Z" fill="url(#fur)"/>
    <path d="M19 40 L21 16 L37 29 Z M81 40 L79 16 L63 29 Z" fill="${c.innerEar}" stroke="none"/>
    <ellipse cx="50" cy="58" rx="41" ry="33" fill="url(#fur)"/>
  </g>
  <g stroke="${c.stripe}" stroke-width="${Math.max(3, s)}" stroke-linecap="round" fill="none">
    <path d="M50 27 L50 37 M40 28 L42 37 M60 28 L58 37"/>
    <path d="M10.5 55 L19 57 M11 63 L19 63 M89.5 55 L81 57 M89 63 L81 63"/>
  </g>
  <ellipse cx="41" cy="71" rx="13" ry="10" fill="${c.muzzle}"/>
  <ellipse cx="59" cy="71" rx="13" ry="10" fill="${c.muzzle}"/>
  <g fill="${c.ink}">
    <ellipse cx="33" cy="53" rx="5.2" ry="7"/>
    <ellipse cx="67" cy="53" rx="5.2" ry="7"/>
  </g>
  <g fill="#fff">
    <circle cx="35" cy="50" r="2"/>
    <circle cx="69" cy="50" r="2"/>
  </g>
  <path d="M44 64 L56 64 Q53 70.5 50 70.5 Q47 70.5 44 64 Z" fill="${c.nose}" stroke="${c.ink}"
        stroke-width="${s * 0.6}" stroke-linejoin="round"/>
  <path d="M41 75 Q45.5 80 50 73 Q54.5 80 59 75" fill="none" stroke="${c.ink}"
        stroke-width="${s * 0.7}" stroke-linecap="round"/>`;
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${size}" height="${size}" viewBox="0 0 100 100">`
    + back
    + `<g transform="translate(${inset} ${inset}) scale(${k})">${face}</g></svg>\n`;
}
