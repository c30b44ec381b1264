// Attachment upload: a presigned object-storage PUT first, the service's own multipart upload as
// the fallback. Never rejects: null means both ways failed, and the console says why.
import type { ApiDeps } from "./client";
import { enc } from "./client";

interface Presign {
  upload_url?: string;
  content_type?: string;
  public_url?: string;
}

function bearer(token: string | null | undefined): Record<string, string> {
  return token ? { Authorization: `Bearer ${token}` } : {};
}

async function safeText(res: Response): Promise<string> {
  try {
    return await res.text();
  } catch {
    return "";
  }
}

export async function uploadFile(deps: ApiDeps, file: File, token?: string | null): Promise<string | null> {
  try {
    const res = await deps.fetch(`${deps.baseUrl}/api/oss/presign?filename=${enc(file.name)}`, {
      method: "GET",
      headers: bearer(token),
    });
    if (res.ok) {
      const p = (await res.json()) as Presign;
      if (p && p.upload_url && p.public_url) {
        const put = await deps.shellFetch(p.upload_url, {
          method: "PUT",
          headers: { "Content-Type": p.content_type ?? "" },
          body: file,
        });
        if (put.ok) return p.public_url;
        console.warn("[upload] OSS PUT failed:", put.status, await safeText(put));
      }
    } else {
      console.warn("[upload] presign 非 2xx，回退旧接口:", res.status);
    }
  } catch (e) {
    console.warn("[upload] presign 异常，回退旧接口:", e);
  }

  try {
    const form = new FormData();
    form.append("file", file);
    const res = await deps.fetch(`${deps.baseUrl}/api/upload/file`, {
      method: "POST",
      headers: bearer(token),
      body: form,
    });
    if (!res.ok) {
      console.warn("[upload] 旧接口失败:", res.status, await safeText(res));
      return null;
    }
    const body = (await res.json()) as { files?: { url?: string }[]; url?: string };
    return body?.files?.[0]?.url ?? body?.url ?? null;
  } catch (e) {
    console.warn("[upload] 旧接口异常:", e);
    return null;
  }
}
