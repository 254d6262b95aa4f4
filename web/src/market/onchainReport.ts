// The on-chain page's PDF report: the dashboard drawn to a canvas, put on one page of its own
// size and written to the download folder through the shell's file road. One report at a time.
export function reportFileName(now: Date): string {
  const p = (n: number): string => String(n).padStart(2, '0');
  return `NORVANE_OnChain_Raporu_${now.getFullYear()}-${p(now.getMonth() + 1)}-${p(now.getDate())}_${p(now.getHours())}-${p(now.getMinutes())}.pdf`;
}

/** The PDF's bytes as Base64, for the shell's binary write. */
function base64Of(buffer: ArrayBuffer): string {
  const bytes = new Uint8Array(buffer);
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

export async function renderReport(element: HTMLElement): Promise<ArrayBuffer> {
  const [{ default: html2canvas }, { jsPDF }] = await Promise.all([import('html2canvas'), import('jspdf')]);
  const canvas = await html2canvas(element, {
    backgroundColor: '#0f0f23',
    scale: 1.5,
    useCORS: true,
    width: element.scrollWidth,
    height: element.scrollHeight,
    windowWidth: element.scrollWidth,
    windowHeight: element.scrollHeight,
  });
  const png = canvas.toDataURL('image/png');
  const pdf = new jsPDF({
    orientation: canvas.width > canvas.height ? 'landscape' : 'portrait',
    unit: 'px',
    format: [canvas.width, canvas.height],
    compress: true,
    hotfixes: ['px_scaling'],
  });
  pdf.addImage(png, 'PNG', 0, 0, canvas.width, canvas.height);
  return pdf.output('arraybuffer');
}

/** Writes the report into the download folder; answers the path written. */
export async function saveReport(element: HTMLElement, now = new Date()): Promise<string> {
  const shell = window.__NORVANE__;
  if (!shell?.fs) throw new Error('no file access outside the program');
  const dir = await shell.path.call('resolve_directory', { directory: 'download' });
  if (typeof dir !== 'string' || !dir) throw new Error('no download folder');
  const path = `${dir.replace(/\/+$/, '')}/${reportFileName(now)}`;
  const bytes = await renderReport(element);
  await shell.fs.call('write_binary_file', { path, base64: base64Of(bytes) });
  return path;
}
