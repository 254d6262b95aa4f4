// The application root as far as the boot pieces need it; the trading interface mounts here.
import { FirstRunGate } from './FirstRunGate';

export function App() {
  return (
    <div className="app" style={{ minHeight: '100vh', display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
      <h1 style={{ fontFamily: 'Inter, sans-serif', fontWeight: 600, letterSpacing: 2 }}>NORVANE</h1>
      <FirstRunGate />
    </div>
  );
}
