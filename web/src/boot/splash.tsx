import { createRoot } from 'react-dom/client';

createRoot(document.getElementById('splash')!).render(<div className="splash">NORVANE 9.7.5</div>);
