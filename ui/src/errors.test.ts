import { describe, expect, it } from 'vitest';
import { errorCode, errorMessage } from './errors';

describe('error values', () => {
  it.each([
    [{ status: 0, code: 'offline', message: 'cannot reach the server' }, 'cannot reach the server', 'offline'],
    ['Command install not found', 'Command install not found', ''],
    [{ code: 'running' }, 'running', 'running'],
    [{ message: 42 }, '42', ''],
    [{ message: null, code: 'local' }, 'local', 'local'],
    [{}, '', ''],
    [null, '', ''],
    [undefined, '', ''],
    [new Error('boom'), 'boom', ''],
    [{ message: { nested: true } }, '', ''],
  ])('%j reads as message %j and code %j', (e, message, code) => {
    expect(errorMessage(e)).toBe(message);
    expect(errorCode(e)).toBe(code);
    expect(errorMessage(e)).not.toMatch(/undefined|\[object/);
  });
});
