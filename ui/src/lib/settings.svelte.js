// The settings record of the whole page, its load and its autosave.
import { errorText, invoke } from './bridge.js';
import { DEFAULT_SETTINGS, recordFromReply } from './record.js';
import { hotkeyRefusal, tokenRefusal } from './refusal.js';
import { endpointCheck, validateHotkey } from './validate.js';

export const SAVE_DELAY_MS = 400;
export const SAVED_FLAG_MS = 1000;

export class SettingsModel {
  record = $state({ ...DEFAULT_SETTINGS });
  // 'pending' until the load ends, then 'ok' or 'failed'; never back to 'pending'.
  loadState = $state('pending');
  loadError = $state('');
  saveError = $state('');
  // The back end's text for the hotkey it refused last; cleared when the user records again.
  hotkeyRefused = $state('');
  // The back end's text for the token the credential store did not take last; cleared when the
  // user edits the token or the address again.
  tokenRefused = $state('');
  // Why the load came without the saved token (the credential store could not be read).
  tokenUnread = $state('');
  saved = $state(false);
  endpointError = $derived(endpointCheck(this.record));
  hotkeyError = $derived(validateHotkey(this.record.hotkey));

  get loaded() {
    return this.loadState !== 'pending';
  }

  #savedTimer = undefined;
  // The hotkey the store holds as far as the page knows: the loaded one, then each saved one.
  #storedHotkey = DEFAULT_SETTINGS.hotkey;
  // The same for the token and the address it is kept for: they are stored together or not.
  #storedToken = DEFAULT_SETTINGS.token;
  #storedEndpoint = DEFAULT_SETTINGS.endpoint;

  async load() {
    try {
      const reply = await invoke('get_settings');
      this.record = recordFromReply(reply, $state.snapshot(this.record));
      this.#storedHotkey = this.record.hotkey;
      this.#storedToken = this.record.token;
      this.#storedEndpoint = this.record.endpoint;
      this.tokenUnread = typeof reply?.tokenUnread === 'string' ? reply.tokenUnread : '';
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
      this.failed(copy, errorText(e));
      return;
    }
    this.#storedHotkey = copy.hotkey;
    if (copy.token !== this.#storedToken || copy.endpoint !== this.#storedEndpoint) this.tokenUnread = '';
    this.#storedToken = copy.token;
    this.#storedEndpoint = copy.endpoint;
    this.saveError = '';
    this.saved = true;
    clearTimeout(this.#savedTimer);
    this.#savedTimer = setTimeout(() => {
      this.saved = false;
    }, SAVED_FLAG_MS);
  }

  // A refused hotkey must not stay in the record: every later save would carry it and fail
  // too, so no other change would ever be stored. The field shows the stored hotkey again,
  // with the refusal under it, and the change of the record saves whatever else was edited.
  // When the refused hotkey is the stored one there is nothing to go back to: the save-error
  // line says so on every section until the user records another.
  // A token the credential store refused goes the same way, with the address it was to be kept
  // for: the fields show what is stored, and the other changes are saved.
  failed(copy, text) {
    if (tokenRefusal(text)) {
      const changed = copy.token !== this.#storedToken || copy.endpoint !== this.#storedEndpoint;
      if (changed) {
        this.tokenRefused = text;
        if (this.record.token === copy.token && this.record.endpoint === copy.endpoint) {
          this.record.token = this.#storedToken;
          this.record.endpoint = this.#storedEndpoint;
        }
        return;
      }
    }
    const refused = hotkeyRefusal(text, copy.hotkey);
    if (refused) this.hotkeyRefused = text;
    if (refused && copy.hotkey !== this.#storedHotkey) {
      if (this.record.hotkey === copy.hotkey) this.record.hotkey = this.#storedHotkey;
    } else {
      this.saveError = text;
    }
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
