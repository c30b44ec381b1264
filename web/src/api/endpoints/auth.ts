import { enc } from "../client";
import type { AuthSession, DeviceChallenge, InviteCheck, LoginAnswer, LoginBody, PhoneCheck, RegisterBody } from "../types";
import { post, prop, type CoreClass } from "./common";

/** A sign-in answer that asks for a code to confirm the device before the session is given. */
export function isDeviceChallenge(answer: LoginAnswer): answer is DeviceChallenge {
  return prop(answer, "requires_2fa") === true;
}

/** Sign-in and registration. */
export function AuthEndpoints<B extends CoreClass>(Base: B) {
  return class extends Base {
    register(payload: RegisterBody) {
      return this.request("/api/auth/register", post(payload)) as Promise<AuthSession>;
    }
    checkPhone(phone: string) {
      return this.request(`/api/auth/phone/check?phone=${enc(phone)}`) as Promise<PhoneCheck>;
    }
    validateInviteCode(code: string) {
      return this.request(`/api/auth/invite/validate?code=${enc(code)}`) as Promise<InviteCheck>;
    }
    login(payload: LoginBody) {
      return this.request("/api/auth/login", post(payload)) as Promise<LoginAnswer>;
    }
    verifyDevice(challengeToken: string, code: string, method: string) {
      return this.request("/api/auth/verify-device", post({ challenge_token: challengeToken, code, method })) as Promise<AuthSession>;
    }
    sendVerificationCode(target: string | null, type: string) {
      return this.request("/api/auth/verification/send", post({ target, verification_type: type }));
    }
    verifyCode(target: string, type: string, code: string) {
      return this.request("/api/auth/verification/verify", post({ target, verification_type: type, code }));
    }
  };
}
