import { UserCore } from "@/domain/user/user";

/** The page's user object. */
export class User extends UserCore {
  say() {
    console.log(`My name is ${this.username}`);
  }
}
