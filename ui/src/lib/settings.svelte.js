// The settings record of the whole page, its load and its autosave.
import { errorText, invoke } from './bridge.js';
import { DEFAULT_SETTINGS, recordFromReply } from './record.js';
import { endpointCheck, validateHotkey } from './validate.js';

export const SAVE_DELAY_MS = 400;
export const SAVED_FLAG_MS = 1000;

export class SettingsModel {
  record = $state({ ...DEFAULT_SETTINGS });
  // 'pending' until the load ends, then 'ok' or 'failed'; never back to 'pending'.
  loadState = $state('pending');
  loadError = $state('');
  saveError = $state('');
  saved = $state(false);
  endpointError = $derived(endpointCheck(this.record));
  hotkeyError = $derived(validateHotkey(this.record.hotkey));

  get loaded() {
    return this.loadState !== 'pending';
  }

  #savedTimer = undefined;

  async load() {
    try {
      const reply = await invoke('get_settings');
      this.record = recordFromReply(reply, $state.snapshot(this.record));
      this.loadState = 'ok';
    } catch (e) {
      this.loadError = errorText(e);
      this.loadState = 'failed';
    }
  }

  async save(copy) {
    try {
      await invoke('save_settings', { settings: copy });
    } catch (e) {
      this.saveError = errorText(e);
      return;
    }
    this.saveError = '';
    this.saved = true;
    clearTimeout(this.#savedTimer);
    this.#savedTimer = setTimeout(() => {
      this.saved = false;
    }, SAVED_FLAG_MS);
  }

  // Call while a component is being set up: the save follows every change of the record, of
  // the load and of the checks, 400 ms after the last one. After a failed load the page holds
  // the defaults, not the user's settings, so nothing is saved until the user changes
  // something: saving then would overwrite the stored record (and remove its token).
  autosave() {
    let atFailure = null;
    let editedAfterFailure = false;
    $effect(() => {
      const copy = $state.snapshot(this.record);
      const state = this.loadState;
      const checksPass = this.endpointError === '' && this.hotkeyError === '';
      if (state === 'failed' && !editedAfterFailure) {
        const text = JSON.stringify(copy);
        if (atFailure === null) atFailure = text;
        else if (text !== atFailure) editedAfterFailure = true;
      }
      const mayStore = state === 'ok' || (state === 'failed' && editedAfterFailure);
      if (!mayStore || !checksPass) return;
      const timer = setTimeout(() => this.save(copy), SAVE_DELAY_MS);
      return () => clearTimeout(timer);
    });
  }
}
