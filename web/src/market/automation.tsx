// The asset analysis pop-up mounted on its own over the page, for the end-to-end runs before the
// lists that open it are there. Answers a function that closes it.
import { createRoot } from 'react-dom/client';
import { AssetAnalysisPopup } from './AssetAnalysisPopup';
import type { ScannedIndicators } from './popupFigures';

export function mountAssetPopupForAutomation(symbol: string, scannedIndicators?: ScannedIndicators): () => void {
  const host = document.createElement('div');
  host.id = 'asset-popup-automation-root';
  document.body.appendChild(host);
  const root = createRoot(host);
  const close = (): void => {
    root.unmount();
    host.remove();
  };
  root.render(<AssetAnalysisPopup symbol={symbol} position={{ x: 4, y: 4 }} onClose={close} scannedIndicators={scannedIndicators} />);
  return close;
}
