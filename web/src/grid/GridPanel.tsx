// The grid sessions panel as the application root mounts it: whether charts show grid levels is
// the global store's flag (the charts read the same one), read back from the stored copy the
// panel's toggle writes; the panel opens the login dialog through the store.
import { useEffect } from 'react';
import { storage } from '../shell/storage';
import { STORAGE_KEYS } from '../shell/storageConstants';
import { useAppStore } from '../shell/store';
import { GridSessionSummary } from './GridSessionSummary';

export function GridPanel() {
  const showGridLevels = useAppStore((s) => s.showGridLevels);
  useEffect(() => {
    let gone = false;
    storage
      .get(STORAGE_KEYS.SHOW_GRID_LEVELS)
      .then((value) => {
        if (gone || typeof value !== 'boolean') return;
        if (useAppStore.getState().showGridLevels !== value) useAppStore.getState().setShowGridLevels(value);
      })
      .catch(() => {
        // Without a stored flag the store's own value stands.
      });
    return () => {
      gone = true;
    };
  }, []);
  return (
    <GridSessionSummary
      showGridLevels={showGridLevels}
      onToggleGridLevels={(visible) => useAppStore.getState().setShowGridLevels(visible)}
      onOpenLogin={() => useAppStore.getState().setLoginOpen(true)}
    />
  );
}
