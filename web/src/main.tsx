import { createRoot } from 'react-dom/client';

function App() {
  return <div className="app">NORVANE</div>;
}

createRoot(document.getElementById('root')!).render(<App />);
