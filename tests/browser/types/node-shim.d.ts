// The two Node.js names that mev-node.d.ts uses, so that the check needs no @types/node.

declare module 'node:child_process' {
  export interface ChildProcess {
    readonly pid?: number;
    kill(signal?: string): boolean;
  }
}

declare namespace NodeJS {
  interface ProcessEnv {
    [key: string]: string | undefined;
  }
}
