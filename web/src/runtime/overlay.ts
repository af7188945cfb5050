// The pet's brain without a web view, for the host's script runtime (src/shell/gtk/js_runtime.cc),
// which runs this script for the window labelled "pet": the overlay's wiring with the pet drawn
// on the host's layer, the card in a web view the host makes only while a reminder runs, and
// the voice played by the host. A debug handle on `globalThis.tabbynap` serves tests and benches.
//
// Only what needs no DOM comes in here: no document, canvas, storage, address or audio.
import { useSpriteSource } from '../engine/renderer';
import { CardLink } from '../pages/overlay/card-link';
import { LayerDrawing, PetLayerClient } from '../pages/overlay/pet-layer';
import { createOverlay, type OverlayHandle } from '../pages/overlay/wiring';
import { invoke } from '../shell/core';
import * as shellWindow from '../shell/window';

/** What the host adds to the runtime's global object for its scripts. */
interface RuntimeNatives {
  /** The width of `text` in CSS pixels for a CSS font, as the host's text layout measures it. */
  measureText?: (font: string, text: string) => number;
}

/** A character's width as a share of the font's size, when the host cannot measure (tests). */
const ROUGH_CHAR_SHARE = 0.6;

function measureText(font: string, text: string): number {
  const natives = (globalThis as { __TABBYNAP_RUNTIME__?: RuntimeNatives }).__TABBYNAP_RUNTIME__;
  const width = natives?.measureText?.(font, text);
  if (typeof width === 'number' && Number.isFinite(width)) return width;
  // Only the pet's painted box depends on it: a bubble's box a little too wide or narrow.
  const px = /(\d+(?:\.\d+)?)px/.exec(font);
  return ROUGH_CHAR_SHARE * (px ? Number(px[1]) : 10) * [...text].length;
}

/** A sheet as the recorder names it: the host loads and paints the bundle's sheets itself. */
interface SheetToken {
  path: string;
}

useSpriteSource((src) => ({ path: src }) as SheetToken as unknown as CanvasImageSource);

const card = new CardLink();
const overlay = createOverlay({
  desktop: true,
  ports: {
    card,
    drawing: new LayerDrawing(new PetLayerClient(shellWindow.drawPet, () => performance.now()), {
      measure: measureText,
      imagePath: (image) => {
        const path = (image as unknown as Partial<SheetToken>).path;
        return typeof path === 'string' ? path : null;
      },
    }),
    // Until a display is fitted: a common screen, so the brain has a floor.
    viewport: () => ({ w: 1280, h: 720 }),
    // The tray has the text already; the runtime has no title to show it in.
    statusText: () => undefined,
    playVoice: (species) => {
      invoke('voice.play', { species }).catch(() => {
        // A host without a voice: the pet stays silent.
      });
    },
  },
});

/** Where the brain stands, for benches. */
function state() {
  const { brain, timer } = overlay.handle;
  return {
    mode: brain.mode,
    state: brain.pet.state,
    resting: brain.resting,
    leftSecs: timer.left,
    pending: timer.pending,
    text: overlay.handle.status(),
    x: brain.pet.x,
    y: brain.pet.y,
  };
}

(globalThis as unknown as { tabbynap: OverlayHandle & { state: typeof state } }).tabbynap = { ...overlay.handle, state };

overlay.start().catch(() => {
  // Without settings nothing starts, as on the page: the host runs the script again on a reload.
});
