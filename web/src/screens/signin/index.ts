export { LoginForm } from "./LoginForm";
export { RegisterDialog, type RegisterDialogProps } from "./RegisterDialog";
export { DeviceVerifyDialog, verifyFailure, type Challenge, type VerifyMethod } from "./DeviceVerifyDialog";
export { CodeInput, type CodeInputProps } from "./CodeInput";
export { validatePassword, loginType, PHONE_PATTERN } from "./validatePassword";
export { rememberChangedPassword } from "./credentialActions";
