// State of the sections that outlives a change of section: the device list, the connection
// test, the advanced group and the token's visibility, and the statistics summary.
import { errorText, invoke } from './bridge.js';
import { advancedWanted, failedTest } from './connect.js';

export class SectionState {
  devices = $state([]);
  devicesError = $state('');
  testRunning = $state(false);
  testResult = $state(null);
  advancedOpen = $state(false);
  tokenVisible = $state(false);
  summary = $state(null);
  statsError = $state('');

  #settings;

  constructor(settings) {
    this.#settings = settings;
  }

  async fetchDevices() {
    try {
      const list = await invoke('list_input_devices');
      this.devices = Array.isArray(list) ? list : [];
      this.devicesError = '';
    } catch (e) {
      this.devicesError = errorText(e);
    }
  }

  async testConnection() {
    this.testRunning = true;
    this.testResult = null;
    try {
      this.testResult = await invoke('test_connection');
    } catch (e) {
      this.testResult = failedTest(errorText(e));
    }
    this.testRunning = false;
  }

  // Only while counting is on; the summary stays on a failure.
  async fetchStats() {
    if (!this.#settings.record.statsEnabled) return;
    try {
      this.summary = await invoke('get_stats');
      this.statsError = '';
    } catch (e) {
      this.statsError = errorText(e);
    }
  }

  // Call while a component is being set up: the advanced group opens each time its condition
  // turns true; only the user closes it.
  followAdvanced() {
    let before = false;
    $effect(() => {
      const s = this.#settings;
      const now = advancedWanted(s.record, s.loaded, s.endpointError);
      if (now && !before) this.advancedOpen = true;
      before = now;
    });
  }
}
