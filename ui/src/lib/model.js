// Figures of the local model card.

export const MIB = 1024 * 1024;
export const GIB = 1024 * MIB;
export const MODEL_PAGE = 'https://huggingface.co/nvidia/parakeet-tdt-0.6b-v3';

// `text` is the page's text lookup ({t, formatFixed}).
export function formatSize(bytes, text) {
  const gib = bytes / GIB;
  if (gib >= 1) return `${text.formatFixed(gib, 2)} ${text.t('settings.model.unit_gb')}`;
  return `${text.formatFixed(bytes / MIB, 0)} ${text.t('settings.model.unit_mb')}`;
}

// Received and total bytes: the last progress event wins over the status.
export function transferred(status, progress) {
  const from = progress ?? status;
  return { received: from?.receivedBytes ?? 0, total: from?.totalBytes ?? 0 };
}

export function percent(received, total) {
  if (!(total > 0)) return 0;
  return Math.min(100, Math.floor((received * 100) / total));
}

export function speedText(progress, text) {
  if (!progress) return '';
  return text.t('settings.model.speed', { speed: text.formatFixed((progress.speedBps ?? 0) / MIB, 1) });
}
