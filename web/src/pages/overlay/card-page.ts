// The reminder card's page inside the desktop host.
export function startCardPage(): void {}
