// Turns the brain's pet record into pixels: the sheet frame of its pose (or the vector figure
// until the sheet has loaded), shadow, bowl, sleep letters and speech bubble. Reads the pet,
// never writes it; the only state kept is the image cache.
import { drawBowl, drawFigure, type Millis, type PetCanvas, type RenderablePet } from './figure';
import type { FrameRect, SpeciesProfile, SpriteSheet } from './species';

/** Local units of the figure drawing's height, used to place letters and bubble above it. */
export const FIGURE_HEIGHT = 58;

/** What the renderer needs of a profile; a `SpeciesProfile` satisfies it. */
export type RenderProfile = Pick<SpeciesProfile, 'body' | 'dark' | 'light' | 'ink'> & {
  readonly sprites?: Pick<SpriteSheet, 'src' | 'frames'>;
};

/** One image per sheet path, for the life of the page. */
const images = new Map<string, HTMLImageElement>();

/** Where the sheets come from: an image for a sheet path, or nothing (yet). */
export type SpriteSource = (src: string) => CanvasImageSource | undefined;

/** The page's images, loaded on first request; nothing until a sheet has loaded. */
const loadedImage: SpriteSource = (src) => {
  if (typeof Image === 'undefined') return undefined;
  let image = images.get(src);
  if (!image) {
    image = new Image();
    image.src = src;
    images.set(src, image);
  }
  return image.complete && image.naturalWidth > 0 ? image : undefined;
};

let spriteSource: SpriteSource = loadedImage;

/**
 * Replaces where the sheets come from. Where there are no images to load (the host's script
 * runtime), a recorder's drawing only needs to name the sheet: the host paints it itself.
 * Left out, the page's images again.
 */
export function useSpriteSource(source: SpriteSource = loadedImage): void {
  spriteSource = source;
}

/** The sheet image for `src`, starting the load on first request; nothing until it has loaded. */
export function spriteImage(src: string): CanvasImageSource | undefined {
  return spriteSource(src);
}

/** The sheet frame for the pet's pose at this moment, and the extra motion it gets. */
export function chooseFrame(
  frames: Pick<SpriteSheet, 'frames'>['frames'],
  pet: Pick<RenderablePet, 'pose' | 'phase'>,
  time: Millis,
): { rect: FrameRect; breathing: boolean } {
  const cycle = (list: readonly FrameRect[]) =>
    list[(((Math.floor((pet.phase / (2 * Math.PI)) * list.length)) % list.length) + list.length) % list.length];
  const alternate = (list: readonly FrameRect[], periodMs: number) =>
    list[((Math.floor(time / periodMs) % 2) + 2) % 2];
  switch (pet.pose) {
    case 'walk': return { rect: cycle(frames.walk), breathing: false };
    case 'run': return { rect: cycle(frames.run), breathing: false };
    case 'stand': return { rect: frames.walk[0], breathing: false };
    case 'sit': return { rect: frames.paw[0], breathing: true };
    case 'paw': return { rect: time % 1300 < 950 ? frames.paw[2] : frames.paw[1], breathing: false };
    case 'loaf': return { rect: frames.loaf[0], breathing: true };
    case 'sleep': return { rect: alternate(frames.sleep, 1700), breathing: true };
    case 'belly': return { rect: alternate(frames.belly, 380), breathing: false };
    case 'eat': return { rect: alternate(frames.eat, 420), breathing: false };
    case 'groom': return { rect: alternate(frames.groom, 520), breathing: false };
    case 'jump': return { rect: frames.leap[0], breathing: false };
    case 'held': return { rect: frames.held[0], breathing: false };
    default: return { rect: frames.paw[0], breathing: false };
  }
}

/** Draws the pet's sheet frame and its bowl; returns the figure height in local units. */
export function drawSprite(
  ctx: PetCanvas,
  pet: RenderablePet,
  profile: RenderProfile,
  sheet: Pick<SpriteSheet, 'frames'>,
  image: CanvasImageSource,
  time: Millis,
): number {
  const { rect, breathing } = chooseFrame(sheet.frames, pet, time);
  const [sx, sy, sw, sh] = rect;
  const w = sw / 3;
  const h = sh / 3;
  ctx.save();
  ctx.translate(pet.x, pet.y);
  ctx.scale(pet.dir * pet.scale, pet.scale);
  if (pet.pose !== 'held' && pet.pose !== 'jump') {
    ctx.beginPath();
    ctx.fillStyle = 'rgba(31,42,51,.14)';
    ctx.ellipse(0, 0, 0.4 * w, 2.8, 0, 0, 2 * Math.PI);
    ctx.fill();
  }
  if (pet.pose === 'held') {
    // The hand holds the pet 30 units above its feet; it hangs and swings from there.
    ctx.translate(0, -30);
    ctx.rotate(Math.sin(time * 0.006) * 0.12);
    ctx.drawImage(image, sx, sy, sw, sh, -w / 2, -4, w, h);
  } else if (pet.pose === 'jump') {
    ctx.translate(0, -h / 2 - 6);
    ctx.rotate(Math.max(-0.5, Math.min(0.5, pet.vyHint)) * 0.5);
    ctx.drawImage(image, sx, sy, sw, sh, -w / 2, -h / 2, w, h);
  } else {
    const u = breathing ? 1 + Math.sin(time * 0.0022) * 0.012 : 1;
    ctx.scale(1 / Math.sqrt(u), u);
    ctx.drawImage(image, sx, sy, sw, sh, -w / 2, -h, w, h);
  }
  ctx.restore();
  if (pet.bowl) {
    ctx.save();
    ctx.translate(pet.x, pet.y);
    ctx.scale(pet.dir * pet.scale, pet.scale);
    ctx.lineWidth = 1.6;
    ctx.strokeStyle = profile.ink;
    drawBowl(ctx, pet.kibble, w / 2 - 50);
    ctx.restore();
  }
  return pet.pose === 'held' ? h - 26 : h;
}

/** Sleep letters and the speech bubble, upright, on the side the pet faces. */
export function drawOverlays(ctx: PetCanvas, pet: RenderablePet, time: Millis, height: number): void {
  const s = pet.scale;
  if (pet.pose === 'sleep') {
    const a = (time * 0.0006) % 1;
    ctx.fillStyle = 'rgba(31,42,51,.6)';
    ctx.globalAlpha = 1 - a;
    ctx.font = `600 ${12 * s}px system-ui`;
    ctx.fillText('z', pet.x + pet.dir * 14 * s, pet.y - (height + 2) * s - 14 * a);
    ctx.font = `600 ${9 * s}px system-ui`;
    ctx.fillText('z', pet.x + pet.dir * 22 * s, pet.y - (height + 10) * s - 14 * a);
    ctx.globalAlpha = 1;
  }
  if (pet.bubble) {
    const lift = pet.pose === 'held' ? height + 26 : height + 12;
    const bx = pet.x + pet.dir * 12 * s;
    const by = pet.y - lift * s;
    ctx.font = '600 14px system-ui, "PingFang TC", "Microsoft JhengHei", sans-serif';
    const bw = ctx.measureText(pet.bubble).width + 18;
    ctx.fillStyle = '#ffffff';
    ctx.strokeStyle = 'rgba(31,42,51,.35)';
    ctx.lineWidth = 1;
    ctx.beginPath();
    if (typeof ctx.roundRect === 'function') ctx.roundRect(bx - bw / 2, by - 24, bw, 26, 13);
    else ctx.rect(bx - bw / 2, by - 24, bw, 26);
    ctx.fill();
    ctx.stroke();
    ctx.beginPath();
    ctx.moveTo(bx - 4, by + 2);
    ctx.lineTo(bx, by + 8);
    ctx.lineTo(bx + 4, by + 2);
    ctx.closePath();
    ctx.fill();
    ctx.fillStyle = '#1f2a33';
    ctx.textAlign = 'center';
    ctx.textBaseline = 'alphabetic';
    ctx.fillText(pet.bubble, bx, by - 6);
    ctx.textAlign = 'left';
  }
}

/**
 * Draws one frame of the pet on a canvas the page has cleared. `time` is the animation-frame
 * timestamp; `isCat` picks the figure's species details while the sheet is not yet loaded.
 */
export function drawPet(ctx: PetCanvas, pet: RenderablePet, profile: RenderProfile, isCat: boolean, time: Millis): void {
  const sheet = profile.sprites;
  const image = sheet ? spriteImage(sheet.src) : undefined;
  let height: number;
  if (sheet && image) {
    height = drawSprite(ctx, pet, profile, sheet, image, time);
  } else {
    drawFigure(ctx, pet, profile, isCat, time);
    height = FIGURE_HEIGHT;
  }
  drawOverlays(ctx, pet, time, height);
}
