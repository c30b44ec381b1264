// An answer other than 2xx, with the service's Chinese message text.
export class HttpError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}
