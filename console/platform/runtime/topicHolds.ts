// Who in this console wants a topic of a connection kept subscribed. The endpoint keeps one
// subscription per topic whoever asked for it, so a consumer that is done with a topic
// leaves the unsubscribe out while another consumer still holds it.

export class TopicHolds {
  private readonly holders = new Map<string, Set<string>>();

  private static key(connectionId: string, topicName: string): string {
    return `${connectionId}\u0000${topicName}`;
  }

  hold(holder: string, connectionId: string, topicName: string): void {
    const key = TopicHolds.key(connectionId, topicName);
    let set = this.holders.get(key);
    if (!set) this.holders.set(key, (set = new Set()));
    set.add(holder);
  }

  drop(holder: string, connectionId: string, topicName: string): void {
    const key = TopicHolds.key(connectionId, topicName);
    const set = this.holders.get(key);
    if (!set) return;
    set.delete(holder);
    if (set.size === 0) this.holders.delete(key);
  }

  // True when a holder other than `holder` still wants the topic.
  heldByOthers(holder: string, connectionId: string, topicName: string): boolean {
    const set = this.holders.get(TopicHolds.key(connectionId, topicName));
    if (!set) return false;
    for (const other of set) if (other !== holder) return true;
    return false;
  }
}

// The console's one table; the scene and the Data Monitor both consult it.
export const topicHolds = new TopicHolds();
