// The application root as far as the boot pieces need it; the trading interface mounts here.
import { useUiLiveness } from '../shell/uiLiveness';
import { FirstRunGate } from './FirstRunGate';

export function App() {
  useUiLiveness();
  return (
    <div className="app flex min-h-screen items-center justify-center">
      <h1 className="text-2xl font-semibold tracking-wider">NORVANE</h1>
      <FirstRunGate />
    </div>
  );
}
