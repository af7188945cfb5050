// The settings window: every change is saved the moment it is made, and every open pet page
// follows it through "settings-changed". Also shows today's rests and the week's, starts a
// reminder, pauses and quits, and switches start at login (desktop) or the floating pet (phone
// host app). Pause and quit are the tray's own items again, for desktops that show no tray.
//
// A save sends the whole record, so nothing is saved before the record has been read: until
// then the form stays locked and, once a read has failed, says so and reads again.
import { tabbyNative } from '../platform/android';
import {
  defaultNames,
  emitTrayAction,
  getSettings,
  inDesktopHost,
  onSettingsChanged,
  restHistory,
  restsKey,
  restsToday,
  saveSettings,
  takeHostRests,
  type Dismiss,
  type Settings,
} from '../platform/platform';
import { drawRestChart } from './restchart';

type Mode = 'desktop' | 'phone';

const dismissHints: Record<Dismiss, Record<Mode, string>> = {
  feed: {
    desktop: '從提醒卡片上的飼料袋拖一顆飼料給牠，牠吃完就會滿足地回去睡覺。',
    phone: '從提醒卡片上的飼料袋拖一顆飼料給牠，牠吃完就會滿足地回去睡覺。',
  },
  key: {
    desktop: '長按「我去休息了」2 秒（或點一下卡片後長按空白鍵），這 2 秒本身就是一個停頓。',
    phone: '長按「我去休息了」2 秒，這 2 秒本身就是一個停頓。',
  },
  away: {
    desktop: '真的離開電腦到建議休息長度，牠會睡在你的游標上，你回來時打個哈欠才走。',
    phone: '把手機蓋上，或不碰手機到建議休息長度，牠會睡在你的手機上，你拿起來時打個哈欠才走。',
  },
  any: {
    desktop: '以上任一種都可以讓牠回去。',
    phone: '以上任一種都可以讓牠回去。',
  },
};

const intervalRange = { min: 15, max: 120 };
const savedNoticeMs = 1500;
const restsRefreshMs = 5000;
const floatReadBackMs = 300;
// The pet page reports its pause to the host once a second: by then the host knows the result
// of a pause chosen here, or that no pet page acted on it.
const pauseReadBackMs = 2000;
// After a failed read the next waits this long, doubling up to the cap.
const rereadFirstMs = 1000;
const rereadMaxMs = 10_000;

// A phone browser outside the host, or `?m` anywhere (handy for previewing the phone layout).
const phoneMode =
  (!inDesktopHost && /android|iphone|ipad|ipod/i.test(navigator.userAgent)) ||
  new URLSearchParams(location.search).has('m');
const mode: Mode = phoneMode ? 'phone' : 'desktop';

function byId<T extends HTMLElement = HTMLElement>(id: string): T {
  const el = document.getElementById(id);
  if (!el) throw new Error(`settings page is missing #${id}`);
  return el as T;
}

const nameField = byId<HTMLInputElement>('name');
const slider = byId<HTMLInputElement>('interval');
const ivTxt = byId('ivTxt');
const dismissHint = byId('dismissHint');
const rests = byId('rests');
const restChart = byId('restChart');
const saved = byId('saved');
const unread = byId('unread');
const autostartBox = byId<HTMLInputElement>('autostart');
const pauseButton = byId<HTMLButtonElement>('pause');
const noTray = byId('noTray');
const boundSegs = [...document.querySelectorAll<HTMLElement>('.seg[data-key]')];
const boundChecks = [...document.querySelectorAll<HTMLInputElement>('input[type=checkbox][data-key]')];
const chips = [...document.querySelectorAll<HTMLButtonElement>('.chip[data-iv]')];
// Every control that changes the record; start at login and the floating switch do not.
const recordControls: Array<HTMLButtonElement | HTMLInputElement> = [
  ...boundSegs.flatMap((seg) => [...seg.querySelectorAll<HTMLButtonElement>('button[data-v]')]),
  ...boundChecks,
  nameField,
  slider,
  ...chips,
];

// The record as last read, saved or heard of; null until the first read succeeds.
let current: Settings | null = null;
let rereadMs = rereadFirstMs;
let reread: ReturnType<typeof setTimeout> | undefined;
let savedClear: ReturnType<typeof setTimeout> | undefined;
// Saves run one after another, so a quick second change merges over the first one's result
// instead of over a record that does not have it yet.
let saveQueue: Promise<void> = Promise.resolve();
// The week the chart last drew, so an unchanged one is not redrawn under a screen reader.
let chartDrawn = '';

function isRecord(value: unknown): value is Settings {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function setPressed(button: Element, pressed: boolean): void {
  button.setAttribute('aria-pressed', pressed ? 'true' : 'false');
}

/**
 * Inside the host the count is the brain's, kept by the host: the page's own copy may lag it by
 * the rests taken since the window last closed, so nothing shows until the host has answered.
 */
let restsKnown = !inDesktopHost;

function showRests(): void {
  if (!restsKnown) return;
  rests.textContent = String(restsToday());
  const week = restHistory(7);
  const key = JSON.stringify(week);
  if (key === chartDrawn) return;
  chartDrawn = key;
  restChart.replaceChildren(drawRestChart(week));
}

function renderForm(): void {
  showRests();
  // Unread, the form shows no values rather than defaults that are not the user's.
  if (!current) return;
  const record = current as unknown as Record<string, unknown>;
  for (const seg of boundSegs) {
    const value = String(record[seg.dataset.key!]);
    for (const button of seg.querySelectorAll<HTMLButtonElement>('button[data-v]')) {
      setPressed(button, button.dataset.v === value);
    }
  }
  for (const box of boundChecks) box.checked = record[box.dataset.key!] === true;
  // Never overwrite what the user is typing.
  if (document.activeElement !== nameField) nameField.value = String(current.name ?? '');
  const minutes = Number(current.intervalMin);
  slider.value = String(Math.min(intervalRange.max, Math.max(intervalRange.min, minutes)));
  ivTxt.textContent = String(current.intervalMin);
  dismissHint.textContent = dismissHints[current.dismiss]?.[mode] ?? '';
}

/** Takes `record` as the current one; the first one unlocks the form. */
function adopt(record: Settings): void {
  if (!current) {
    clearTimeout(reread);
    for (const control of recordControls) control.disabled = false;
    unread.hidden = true;
  }
  current = record;
  renderForm();
}

/** One read of the record; a failed one says so and reads again later, each time later. */
async function readSettings(): Promise<void> {
  let record: unknown;
  try {
    record = await getSettings();
  } catch {
    record = undefined;
  }
  // A "settings-changed" heard meanwhile already carried the record in force.
  if (current) return;
  if (isRecord(record)) {
    adopt(record);
    return;
  }
  unread.hidden = false;
  reread = setTimeout(() => void readSettings(), rereadMs);
  rereadMs = Math.min(rereadMs * 2, rereadMaxMs);
}

function showSaved(): void {
  saved.textContent = '已儲存';
  clearTimeout(savedClear);
  savedClear = setTimeout(() => {
    saved.textContent = '';
  }, savedNoticeMs);
}

/**
 * Saves a change to the record. A change given as a function is worked out from the record as
 * it stands when its turn comes, after the saves queued before it.
 */
function savePatch(change: Partial<Settings> | ((record: Settings) => Partial<Settings>)): Promise<void> {
  saveQueue = saveQueue.then(async () => {
    // A save is the whole record: with none read yet it would write defaults over the user's.
    const base = current;
    if (!base) return;
    const patch = typeof change === 'function' ? change(base) : change;
    let result: Settings;
    try {
      result = await saveSettings({ ...base, ...patch });
    } catch {
      // The record stays as it was; redraw so the control the user touched shows it again.
      renderForm();
      return;
    }
    if (isRecord(result)) current = result;
    renderForm();
    showSaved();
  });
  return saveQueue;
}

function bindControls(): void {
  for (const seg of boundSegs) {
    const key = seg.dataset.key as keyof Settings;
    seg.addEventListener('click', (event) => {
      const button = (event.target as Element | null)?.closest('button[data-v]');
      if (!button || !seg.contains(button)) return;
      const raw = (button as HTMLButtonElement).dataset.v!;
      if (key === 'species') {
        const species = raw as Settings['species'];
        // A name still the old species' default follows the species; a chosen one stays.
        void savePatch((record) =>
          record.name === defaultNames[record.species]
            ? { species, name: defaultNames[species] }
            : { species },
        );
      } else {
        void savePatch({ [key]: key === 'breakMin' ? Number(raw) : raw });
      }
    });
  }

  for (const box of boundChecks) {
    box.addEventListener('change', () => void savePatch({ [box.dataset.key!]: box.checked }));
  }

  nameField.addEventListener('change', () => {
    const name = nameField.value.trim();
    void savePatch((record) => ({ name: name || defaultNames[record.species] || defaultNames.cat }));
  });
  nameField.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && !event.isComposing) nameField.blur();
  });

  slider.addEventListener('input', () => {
    ivTxt.textContent = slider.value;
  });
  slider.addEventListener('change', () => void savePatch({ intervalMin: Number(slider.value) }));

  for (const chip of chips) {
    chip.addEventListener('click', () => void savePatch({ intervalMin: Number(chip.dataset.iv) }));
  }

  byId('now').addEventListener('click', () => {
    if (phoneMode) location.href = '/mobile.html?remind';
    else emitTrayAction('remind-now').catch(() => {});
  });

  byId('quit').addEventListener('click', () => {
    if (!inDesktopHost) return;
    import('../shell/core').then((core) => core.invoke('quit_app')).catch(() => {});
  });
}

function applyPhoneMode(): void {
  document.body.classList.add('mobile');
  byId('back').hidden = false;
  byId('soundTitle').textContent = '聲音';
  byId('awayBtn').textContent = '把手機放下';
  for (const el of document.querySelectorAll<HTMLElement>('.desk')) el.hidden = true;
}

function setupFloatSwitch(): void {
  const bridge = tabbyNative;
  if (!bridge) return;
  const seg = byId('floatSeg');
  const off = seg.querySelector('button[data-v="0"]')!;
  const on = seg.querySelector('button[data-v="1"]')!;
  const refresh = () => {
    let floating: unknown;
    try {
      floating = bridge.isFloating();
    } catch {
      floating = undefined;
    }
    setPressed(on, floating === true);
    setPressed(off, floating === false);
  };
  byId('floatSection').hidden = false;
  seg.addEventListener('click', (event) => {
    const button = (event.target as Element | null)?.closest('button[data-v]');
    if (!button || !seg.contains(button)) return;
    try {
      bridge.setFloating((button as HTMLButtonElement).dataset.v === '1');
    } catch {
      // The read-back below shows what the phone really did.
    }
    setTimeout(refresh, floatReadBackMs);
  });
  // The user may come back from the system's overlay-permission screen.
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') refresh();
  });
  refresh();
}

async function setupAutostart(): Promise<void> {
  if (!inDesktopHost) {
    autostartBox.disabled = true;
    return;
  }
  const launcher = await import('../shell/autostart');
  const read = async (fallback: boolean) => {
    try {
      return (await launcher.isEnabled()) === true;
    } catch {
      return fallback;
    }
  };
  autostartBox.checked = await read(false);
  autostartBox.addEventListener('change', async () => {
    try {
      await (autostartBox.checked ? launcher.enable() : launcher.disable());
    } catch {
      // The launcher's own answer below is what the box shows.
    }
    autostartBox.checked = await read(autostartBox.checked);
  });
}

/** What the host knows of the tray: the pet page's pause, and whether a tray host shows it. */
interface TrayStatus {
  paused: boolean;
  shown: boolean | null;
}

function isTrayStatus(value: unknown): value is TrayStatus {
  if (typeof value !== 'object' || value === null) return false;
  const { paused, shown } = value as Record<string, unknown>;
  return typeof paused === 'boolean' && (typeof shown === 'boolean' || shown === null);
}

function showPaused(paused: boolean): void {
  setPressed(pauseButton, paused);
}

function showTrayStatus(status: unknown): void {
  if (!isTrayStatus(status)) return;
  showPaused(status.paused);
  // Only a known absence: while nobody has looked, the tray may well be there.
  noTray.hidden = status.shown !== false;
}

/**
 * Inside the desktop host: the pause the pet page last reported, a pause control that sends
 * the tray's "toggle-pause", and the note for desktops without a tray host.
 */
async function setupTrayStandIn(): Promise<void> {
  if (!inDesktopHost || phoneMode) return;
  const [{ invoke }, events] = await Promise.all([import('../shell/core'), import('../shell/event')]);
  const read = () =>
    invoke<unknown>('tray.status')
      .then(showTrayStatus)
      .catch(() => {});
  let readBack: ReturnType<typeof setTimeout> | undefined;
  pauseButton.hidden = false;
  pauseButton.addEventListener('click', () => {
    // Shown at once; the host's word follows, and corrects it should no pet page have acted.
    showPaused(pauseButton.getAttribute('aria-pressed') !== 'true');
    emitTrayAction('toggle-pause').catch(() => {});
    clearTimeout(readBack);
    readBack = setTimeout(() => void read(), pauseReadBackMs);
  });
  // Listening first: a change between the two is then never lost.
  await events.listen<unknown>('tray-status', (event) => showTrayStatus(event.payload));
  await read();
}

/** A package manager's copy never updates itself: say where its new versions come from. */
async function showUpdateSource(): Promise<void> {
  if (!inDesktopHost) return;
  const { invoke } = await import('../shell/core');
  byId('systemUpdates').hidden = (await invoke<string>('app.bundle_type')) !== 'deb';
}

async function start(): Promise<void> {
  if (phoneMode) applyPhoneMode();
  for (const control of recordControls) control.disabled = true;
  bindControls();
  setupFloatSwitch();

  showRests();
  await readSettings();
  await takeHostRests().finally(() => {
    restsKnown = true;
    showRests();
  }).catch(() => {});

  onSettingsChanged((settings) => {
    if (isRecord(settings)) adopt(settings);
  });
  window.addEventListener('focus', renderForm);
  setInterval(showRests, restsRefreshMs);
  // A rest counted in another tab of this origin shows at once; the interval covers the rest.
  window.addEventListener('storage', (event) => {
    if (event.key === restsKey || event.key === null) showRests();
  });
  // Inside the host the pet's brain counts rests in the host's storage.
  if (inDesktopHost) {
    import('../shell/event')
      .then(({ listen }) => listen<{ key?: unknown }>('storage-changed', (event) => {
        if (event.payload?.key !== restsKey) return;
        takeHostRests().then(showRests, () => {});
      }))
      .catch(() => {});
  }

  await setupTrayStandIn().catch(() => {});
  await setupAutostart().catch(() => {});
  await showUpdateSource().catch(() => {});
}

void start();
