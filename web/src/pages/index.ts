// The pet window's page. Inside the desktop host it is only the reminder card: the pet's brain
// runs in the host's script runtime and the host paints the pet. Opened in a desktop browser it
// runs the whole overlay as a preview: the same wiring as the runtime, drawing on the page's
// canvas and following the mouse from the page's own events.
import { drawPet } from '../engine/renderer';
import { playVoice } from '../engine/voice';
import { dismissAllows, inDesktopHost } from '../platform/platform';
import { remindRequested, speedFrom } from './overlay/address';
import { startCardPage } from './overlay/card-page';
import { DomCard } from './overlay/dom-card';
import { createOverlay, type OverlayHandle, type PetDrawing } from './overlay/wiring';

const REMIND_PARAM_DELAY_MS = 800;

declare global {
  interface Window {
    tabbynap?: OverlayHandle;
  }
}

function byId<T extends HTMLElement>(id: string): T {
  const el = document.getElementById(id);
  if (!el) throw new Error(`#${id} missing from the page`);
  return el as T;
}

function startPreview(): void {
  document.body.classList.add('preview');
  const canvas = byId<HTMLCanvasElement>('pets');
  const ctx = canvas.getContext('2d') as CanvasRenderingContext2D;
  const viewport = () => ({ w: window.innerWidth, h: window.innerHeight });

  const drawing: PetDrawing = {
    draw(brain, timeMs, hidden) {
      // A hidden pet fades out through the stylesheet, drawn all the same.
      canvas.classList.toggle('hiding', hidden);
      const { w, h } = viewport();
      ctx.clearRect(0, 0, w, h);
      drawPet(ctx, brain.pet, brain.S, brain.species === 'cat', timeMs);
    },
  };
  const card = new DomCard({
    card: byId('card'),
    cardName: byId('cardName'),
    bag: byId('bag'),
    hold: byId('hold'),
    holdFill: byId('holdFill'),
    awayNote: byId('awayNote'),
    later: byId('later'),
  });
  const overlay = createOverlay({
    desktop: false,
    speed: speedFrom(location.search),
    ports: {
      card,
      drawing,
      viewport,
      statusText: (text) => {
        document.title = `喵歇站 · ${text}`;
      },
      playVoice,
    },
  });
  window.tabbynap = overlay.handle;

  /** The backing store at device resolution, drawing in page pixels. */
  const sizeCanvas = () => {
    const r = window.devicePixelRatio || 1;
    const { w, h } = viewport();
    canvas.width = Math.round(w * r);
    canvas.height = Math.round(h * r);
    ctx.setTransform(r, 0, 0, r, 0, 0);
  };
  sizeCanvas();
  window.addEventListener('resize', () => {
    sizeCanvas();
    overlay.resized();
  });

  canvas.addEventListener('pointerdown', (e) => {
    if (overlay.pressAt(e.clientX, e.clientY, e.pointerId)) canvas.setPointerCapture(e.pointerId);
  });
  canvas.addEventListener('pointermove', (e) => overlay.moveTo(e.clientX, e.clientY, e.pointerId));
  canvas.addEventListener('pointerup', (e) => overlay.endPress(e.pointerId));
  canvas.addEventListener('pointercancel', (e) => overlay.endPress(e.pointerId));
  window.addEventListener('pointermove', (e) => overlay.followPointer(e.clientX, e.clientY));
  window.addEventListener('keydown', (e) => {
    if (e.code !== 'Space' || e.repeat || !dismissAllows(overlay.settings.dismiss, 'key')) return;
    e.preventDefault();
    card.startHold();
  });
  window.addEventListener('keyup', (e) => {
    if (e.code === 'Space') card.stopHold();
  });

  void overlay.start().then(() => {
    if (remindRequested(location.search)) setTimeout(overlay.remindNow, REMIND_PARAM_DELAY_MS);
  });
}

if (inDesktopHost) startCardPage();
else startPreview();
