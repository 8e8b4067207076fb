// Runs operations one after another, in the order they were queued. A failed operation rejects
// only its own promise; the next one starts all the same.
export class SerialQueue {
  private tail: Promise<unknown> = Promise.resolve();

  run<T>(operation: () => Promise<T> | T): Promise<T> {
    const running = this.tail.then(operation);
    this.tail = running.catch(() => {});
    return running;
  }
}
