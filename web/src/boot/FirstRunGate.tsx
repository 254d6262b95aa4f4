// The application root's first-run part: asks once after mounting whether this is the first run
// and shows the first-run screen until its start button is pressed.
import { useEffect, useState } from 'react';
import { invoke } from '../shell/bridge';
import { FirstRunSetup } from './FirstRunSetup';

export function FirstRunGate() {
  const [open, setOpen] = useState(false);

  useEffect(() => {
    let live = true;
    invoke('check_is_first_run')
      .then((first) => {
        console.log('🔍 First-run check:', first ? 'FIRST RUN' : 'Normal run');
        if (first && live) {
          console.log('🚀 First-run setup modal opening...');
          setOpen(true);
        }
      })
      .catch((e: unknown) => console.error('❌ First-run check error:', e));
    return () => {
      live = false;
    };
  }, []);

  if (!open) return null;
  return (
    <FirstRunSetup
      onComplete={() => {
        console.log('✅ First-run setup tamamlandı');
        setOpen(false);
      }}
    />
  );
}
