// Page start-up. Probes the database through the command channel.
import { hasChannel, invoke, errorText } from './core/bridge.js';

async function probe() {
  if (!hasChannel()) {
    console.log('[store] no command channel');
    return;
  }
  try {
    const info = await invoke('db_info', {});
    console.log('[store] db_info ' + JSON.stringify(info));
  } catch (e) {
    console.log('[store] db_info failed: ' + errorText(e));
  }
}

probe();
