// Remote operation: device sync with the phone, the remote command executor, the state push,
// the pairing dialog and the compact VDS dashboard.
export { DataSync, executor, statePush } from './DataSync';
export { deviceSync } from './sync';
export { RemoteControlModal } from './RemoteControlModal';
export { VdsDashboard, hardShutdown } from './VdsDashboard';
export { generateDeviceId, DEVICE_ID_KEY, DEVICE_ID_CHANGED } from './pairing';
export { remoteSlots, type RemoteServices } from './services';
