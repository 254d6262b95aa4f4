// Page reloads of the boot code, in one place so tests can observe them.
export function reloadPage(): void {
  window.location.reload();
}

export function navigateTo(page: string): void {
  window.location.href = page;
}
