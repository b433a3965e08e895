import assert from 'node:assert/strict';
import { test } from 'node:test';
import { endpointCheck, validateEndpoint, validateHotkey } from '../../src/lib/validate.js';

test('endpoint check', () => {
  const cases = [
    ['', ''],
    ['   ', ''],
    ['https://api.openai.com/v1', ''],
    ['  http://127.0.0.1:8080/v1  ', ''],
    ['HTTPS://Example.com', ''],
    ['api.openai.com/v1', 'ui.validation.endpoint_url'], // host and path, no scheme
    ['http://', 'ui.validation.endpoint_url'],
    ['https://exa mple.com', 'ui.validation.endpoint_url'],
    ['ftp://example.com', 'ui.validation.endpoint_protocol'],
    ['localhost:8080', 'ui.validation.endpoint_protocol'], // "localhost:" reads as a scheme
    ['file:///etc/passwd', 'ui.validation.endpoint_protocol'],
    ['javascript:alert(1)', 'ui.validation.endpoint_protocol'],
  ];
  for (const [text, want] of cases) assert.equal(validateEndpoint(text), want, JSON.stringify(text));
});

test('endpoint check is off for the offline provider', () => {
  assert.equal(endpointCheck({ provider: 'local', endpoint: 'ftp://x' }), '');
  assert.equal(endpointCheck({ provider: 'openai', endpoint: 'ftp://x' }), 'ui.validation.endpoint_protocol');
});

test('hotkey check: rules in order', () => {
  const cases = [
    ['', 'hotkey_empty'],
    ['  ', 'hotkey_empty'],
    ['Cmd++Space', 'hotkey_plus'],
    ['Cmd+', 'hotkey_plus'],
    ['+', 'hotkey_plus'], // empty parts come before missing modifiers
    ['Space', 'hotkey_mods'],
    ['A+B', 'hotkey_mods'], // no modifier beats more than one key
    ['Cmd+Shift', 'hotkey_key'],
    ['Cmd+A+B', 'hotkey_one_key'],
    ['A+B+Cmd', 'hotkey_one_key'], // more than one key beats the order
    ['A+Cmd', 'hotkey_order'],
    ['Cmd+A+Shift', 'hotkey_order'],
    ['cmd + shift + space', ''],
    ['Cmd+Cmd+A', ''],
    ['CommandOrControl+F5', ''],
    ['Super+Alt+Option+Ctrl+Control+Command+CmdOrCtrl+CmdOrControl+CommandOrCtrl+X', ''],
    ['Ctrl+Nonsense', ''], // key names are the back end's to judge
  ];
  for (const [text, want] of cases)
    assert.equal(validateHotkey(text), want && `ui.validation.${want}`, JSON.stringify(text));
});
