// The grid sessions panel as the application root mounts it: it keeps whether charts show grid
// levels (read back from the settings store) and opens the login dialog for the panel.
import { useEffect, useState } from 'react';
import { storage } from '../shell/storage';
import { STORAGE_KEYS } from '../shell/storageConstants';
import { useAppStore } from '../shell/store';
import { GridSessionSummary } from './GridSessionSummary';

export function GridPanel() {
  const [showGridLevels, setShowGridLevels] = useState(true);
  useEffect(() => {
    let gone = false;
    storage
      .get(STORAGE_KEYS.SHOW_GRID_LEVELS)
      .then((value) => {
        if (!gone && typeof value === 'boolean') setShowGridLevels(value);
      })
      .catch(() => {
        // Without a stored flag the levels stay shown.
      });
    return () => {
      gone = true;
    };
  }, []);
  return (
    <GridSessionSummary
      showGridLevels={showGridLevels}
      onToggleGridLevels={setShowGridLevels}
      onOpenLogin={() => useAppStore.getState().setLoginOpen(true)}
    />
  );
}
